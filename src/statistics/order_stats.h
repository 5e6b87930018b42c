// Order statistics of an array's real part: the median and the percentile, over all
// elements or along an axis. Plain C++: no Python object is touched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/array.h"

namespace tvk {

// The values that an ascending stable sort of v[0 .. n) would put at positions `lo`
// and `hi` (lo <= hi < n), found by selection in O(n) without sorting and without
// changing v. Equal values are interchangeable except the two zeros, whose signs are
// taken from the input order as the stable sort would keep them. Any NaN in v makes
// both results NaN. `parallel`: large inputs may use the pool (same result).
struct RankValues {
    double lo, hi;
};
RankValues select_ranks(const double* v, size_t n, size_t lo, size_t hi, bool parallel);

// Median / percentile at q (0 <= q <= 100) of v[0 .. n), n >= 1; NaN when v holds NaN.
double median_of(const double* v, size_t n, bool parallel);
double percentile_of(const double* v, size_t n, double q, bool parallel);

// Without an axis: a 0-d array; ValueError "Cannot compute median of empty array" /
// "Cannot compute percentile of empty array" when there are no elements. Along an
// axis (negative counts from the end; ValueError "Axis out of bounds" outside): one
// value per lane, in the shape without the axis (or, with `keepdims`, the axis kept
// with length 1); the same ValueError when the lanes are empty. ValueError
// "Percentile must be between 0 and 100" unless 0 <= q <= 100, before anything else.
Array array_median(const Array& x, std::optional<int64_t> axis);
Array array_percentile(const Array& x, double q, std::optional<int64_t> axis, bool keepdims);

}  // namespace tvk
