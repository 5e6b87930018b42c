// Discrete linear convolution of two sequences, cut to "full", "same" or "valid".
#pragma once
#include <string>
#include <vector>

#include "core/array.h"

namespace tvk {

// The convolution of a (length n) and v (length m): element k of the full result is the
// sum of a[i] × v[k - i] over i in increasing order, starting from +0.0. "full" keeps all
// n + m - 1 values, "same" n values from (m - 1) / 2, "valid" |n - m| + 1 values from
// min(n, m) - 1. An empty operand gives an empty result whatever the mode; any other mode
// is ValueError "unsupported mode: <mode>".
Array convolve_with_mode(const double* a, size_t n, const double* v, size_t m, const std::string& mode);
inline Array convolve_with_mode(const std::vector<double>& a, const std::vector<double>& v, const std::string& mode) {
    return convolve_with_mode(a.data(), a.size(), v.data(), v.size(), mode);
}

}  // namespace tvk
