// Sorting along an axis, in the order of core/sort.h.
#pragma once
#include <cstdint>

#include "core/array.h"
#include "core/sort.h"

namespace tvk {

// Sorted values / sorting positions of the real part along an axis (negative counts
// from the end; ValueError "Axis out of bounds" outside), as a new row-major array.
Array array_sort(const Array& data, int64_t axis);
Array array_argsort(const Array& data, int64_t axis);

}  // namespace tvk
