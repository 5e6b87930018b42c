// Counting values into bins: histograms, bincount and digitize. Plain C++. Every
// function reads the real part of its arrays, all elements in row-major order.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/array.h"

namespace tvk {

// Counts (shape [bins]) and edges (shape [bins + 1]) of `bins` equal-width bins over
// `range`, or over the data's own range (NaN ignored). A value is counted in the bin
// that (v - lo) / width truncates to (the last bin also takes v == hi); NaN and values
// outside the range are not counted. Where the width is zero the result is one bin,
// [lo, hi], counting the values equal to lo. A span beyond the float range is binned
// without overflow. ValueError "Empty array" without elements, "Number of bins must be
// positive" for bins == 0, "Range must not be NaN" for a NaN bound, "Histogram bounds
// must be finite" for an infinite one (given or from the data).
struct Histogram {
    Array counts, edges;
};
// The checks that come before the range is looked at: elements, then bins.
void check_histogram_args(const Array& a, uint64_t bins);
Histogram array_histogram(const Array& a, uint64_t bins, std::optional<std::pair<double, double>> range);

// Counts (shape [bins, bins]; row from x, column from y) of the pairs (x[g], y[g]) for
// g below the shorter length, each axis over its data's own range; the edges of both
// axes. ValueError "Number of bins must be positive" for bins == 0, "Histogram bounds
// must not be NaN" when the data holds NaN and "Histogram bounds must be finite" when
// it holds an infinity.
struct Histogram2d {
    Array counts;
    std::vector<double> xedges, yedges;
};
Histogram2d array_histogram2d(const Array& x, const Array& y, uint64_t bins);

// Element k: how many values truncate to k (NaN counts as 0, values below 0 nowhere);
// at least `minlength` elements. MemoryError when the counts cannot be held.
Array array_bincount(const Array& x, uint64_t minlength);

// For each value of x, the number of (sorted) edges less than or equal to it; NaN gives 0.
Array array_digitize(const Array& x, const Array& bins);

}  // namespace tvk
