// Integer-sequence reductions and the block extraction of tuple_getitem.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/array.h"

namespace tvk {

// The sum of values added one at a time; OverflowError when it leaves the signed 64-bit
// range. Only the total must fit: a running sum may leave the range and come back
// ([2^62, 2^62, -2^62, -2^62] is 0); 128 bits hold any sum of fewer than 2^64 terms.
struct IntegerSum {
    __int128 sum = 0;
    void add(int64_t v) { sum += v; }
    int64_t result() const;
};
// The largest of values added one at a time; ValueError "max() arg is an empty sequence"
// for none.
struct IntegerMax {
    bool any = false;
    int64_t max = 0;
    void add(int64_t v) {
        max = !any || v > max ? v : max;
        any = true;
    }
    int64_t result() const;
};

// One (start, stop, step) per axis; a step below 2 counts as 1. Elements are found by
// their row-major position alone; a position outside the array is ShapeError.
Array gather_ranges(const Array& a, const std::vector<std::array<int64_t, 3>>& ranges);

}  // namespace tvk
