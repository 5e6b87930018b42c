// Norms, trace and diagonal of the linalg submodule (real parts only).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace tvk::linalg {

// The left-to-right folds over the elements in logical order, from `start`.
double sum_abs_fold(const Array& a, double start);
double sum_squares_fold(const Array& a, double start);
double max_abs_fold(const Array& a, double start);  // NaN elements ignored

// An order as messages write it: 3, -1, 0.5, 0.0000001, -0, inf, -inf, NaN.
std::string order_text(double ord);

Array norm(const Array& x, std::optional<double> ord, std::optional<int64_t> axis);
double trace(const Array& a);
Array diagonal(const Array& a);

}  // namespace tvk::linalg
