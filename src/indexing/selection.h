// Selecting, repeating and overwriting elements of a record: the work behind the
// class's take, repeat, put, fill and resize. Elements are read in logical order.
#pragma once
#include <cstdint>
#include <optional>

#include "core/record.h"

namespace tvk {

// Elements at the given positions (flat, or along `axis`); a negative index counts once
// from the end, anything outside [-n, n) is IndexError "Index out of bounds". Real result.
Array take(const NdArray& a, const NdArray& indices, std::optional<int64_t> axis);
// Stores values[k mod m] at the k-th flat position; every index is checked before the first write.
void put(NdArray& a, const NdArray& indices, const NdArray& values);
// Every element of the real part set to `value`; the imaginary part is kept.
void fill(NdArray& a, double value);
// The real part rebuilt row-major under `shape`, cycling the elements; the array becomes real.
void resize(NdArray& a, const Shape& shape);
// Each element (no axis) or each run along `axis` repeated `repeats` times. Real result.
Array repeat(const NdArray& a, uint64_t repeats, std::optional<int64_t> axis);

}  // namespace tvk
