// Integer-sequence reductions and the block extraction of tuple_getitem.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/array.h"

namespace tvk {

// The sum; OverflowError when it leaves the signed 64-bit range.
int64_t integer_sum(const std::vector<int64_t>& values);
// The largest value; ValueError "max() arg is an empty sequence" for none.
int64_t integer_max(const std::vector<int64_t>& values);

// One (start, stop, step) per axis; a step below 2 counts as 1. Elements are found by
// their row-major position alone; a position outside the array is ShapeError.
Array gather_ranges(const Array& a, const std::vector<std::array<int64_t, 3>>& ranges);

}  // namespace tvk
