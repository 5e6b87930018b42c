// Reductions of an array's real part: over everything or along one axis, the
// cumulative sums and products, and the diagonal. Plain C++: no Python object is
// touched, so callers may run them detached.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "core/record.h"

namespace tvk {

using OptAxis = std::optional<int64_t>;

Array array_sum(const NdArray& a, OptAxis axis);
Array array_mean(const NdArray& a, OptAxis axis);
Array array_std(const NdArray& a, OptAxis axis);
Array array_var(const NdArray& a, OptAxis axis);
Array array_min(const NdArray& a, OptAxis axis);
Array array_max(const NdArray& a, OptAxis axis);
Array array_prod(const NdArray& a, OptAxis axis);
Array array_ptp(const NdArray& a, OptAxis axis);

// Flat row-major position of the largest (the last of equal ones) or smallest (the
// first of equal ones) element; NaN elements are skipped, an all-NaN array gives 0;
// ValueError "Empty array" without elements.
uint64_t array_argmax(const NdArray& a);
uint64_t array_argmin(const NdArray& a);
// Positions along a non-negative 32-bit axis (the first of equal extremes), or the
// flat position as a 0-d array without an axis.
Array argmax_along(const NdArray& a, std::optional<int32_t> axis);
Array argmin_along(const NdArray& a, std::optional<int32_t> axis);

// Running sums / products: over all elements in logical order (1-D result), or along
// every lane of an axis (result of the input's shape).
Array array_cumsum(const NdArray& a, OptAxis axis);
Array array_cumprod(const NdArray& a, OptAxis axis);

// The diagonal between axis1 and axis2 with an offset (positive: towards higher axis2
// indices), as a new 1-D array; and its sum from -0.0.
Array array_diagonal(const NdArray& a, int64_t offset, uint64_t axis1, uint64_t axis2);
double array_trace(const NdArray& a, int64_t offset, uint64_t axis1, uint64_t axis2);

}  // namespace tvk
