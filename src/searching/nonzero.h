// Positions of the elements that are not zero.
#pragma once
#include <cstdint>
#include <vector>

#include "core/record.h"

namespace tvk {

// For each axis, the coordinates of the nonzero elements of the real part (NaN counts).
std::vector<std::vector<uint64_t>> array_nonzero(const NdArray& a);

}  // namespace tvk
