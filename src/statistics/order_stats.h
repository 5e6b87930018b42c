// Order statistics of an array's real part: the median and the percentile, over all
// elements or along an axis. Plain C++: no Python object is touched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/array.h"

namespace tvk {

// Median / percentile at q (0 <= q <= 100) of v[0 .. n), n >= 1; NaN when v holds NaN.
// Their ranks are selected as select_ranks does (core/rank_select.h).
double median_of(const double* v, size_t n);
double percentile_of(const double* v, size_t n, double q);

// Without an axis: a 0-d array; ValueError "Cannot compute median of empty array" /
// "Cannot compute percentile of empty array" when there are no elements. Along an
// axis (negative counts from the end; ValueError "Axis out of bounds" outside): one
// value per lane, in the shape without the axis (or, with `keepdims`, the axis kept
// with length 1); the same ValueError when the lanes are empty. ValueError
// "Percentile must be between 0 and 100" unless 0 <= q <= 100, before anything else.
Array array_median(const Array& x, std::optional<int64_t> axis);
Array array_percentile(const Array& x, double q, std::optional<int64_t> axis, bool keepdims);

}  // namespace tvk
