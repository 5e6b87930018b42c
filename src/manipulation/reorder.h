// Reordering and repetition of the real part: flips, cyclic shifts, tiling and quarter
// turns. Results are real.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/array.h"

namespace tvk {

// Reversed along `axis`, or along every axis when absent; row-major.
Array flip(const Array& x, std::optional<int64_t> axis);
// Rotated by `shift` along `axis` (the first axis when absent); row-major.
Array roll(const Array& x, int64_t shift, std::optional<int64_t> axis);
// Repeated reps[i] times along axis i (counts 0 and 1 leave the axis alone); a longer
// `reps` first adds leading axes of length 1, which needs row-major storage.
Array tile(const Array& x, const std::vector<uint64_t>& reps);
// Turned k quarter turns counter-clockwise in the plane of the first two axes.
Array rot90(const Array& x, int64_t k);

}  // namespace tvk
