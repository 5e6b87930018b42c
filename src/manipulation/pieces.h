// Splitting, deleting, inserting and cyclic resizing of the real part, with the index
// rules of the package functions these serve: an index outside the array is dropped,
// clamped or sent to the end, never an error. Every result is real and row-major.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "core/array.h"

namespace tvk {

// Cut positions along an axis of length n: `sections` equal-as-possible pieces.
std::vector<uint64_t> section_cuts(uint64_t sections, uint64_t n);
// Cut positions along an axis of length n from the caller's list: negative positions
// count from the end, positions still outside [0, n] are dropped.
std::vector<uint64_t> index_cuts(const std::vector<int64_t>& indices, uint64_t n);
// The pieces of x between the cuts along axis j (consecutive equal boundaries give no
// piece; a cut below the one before it gives an empty piece).
std::vector<Array> split_at(const Array& x, const std::vector<uint64_t>& cuts, size_t j);

// x without the positions `indices` (of the flat element list, or along `axis`).
Array delete_positions(const Array& x, const std::vector<int64_t>& indices, std::optional<int64_t> axis);
// x with `values` inserted before the positions `indices`.
Array insert_values(const Array& x, const std::vector<int64_t>& indices, const std::vector<double>& values,
                    std::optional<int64_t> axis);
// The elements of x in logical order, repeated cyclically or cut short, under `shape`.
Array resize_cyclic(const Array& x, const Shape& shape);

}  // namespace tvk
