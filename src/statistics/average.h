// The plain or weighted average of an array's real part. Plain C++.
#pragma once
#include <cstdint>
#include <optional>

#include "core/array.h"

namespace tvk {

// Over all elements (0-d result) or along an axis (negative counts from the end;
// ValueError "Axis out of bounds" outside): sum(value * weight) / sum(weight), each sum
// from -0.0 strictly left to right; without weights the plain mean (an empty set gives
// NaN). `weights` (may be null) is read flat in row-major order and must hold as many
// elements as the data (no axis) or as the axis is long; its sum must not be zero.
// `returned`: the weight total (or the count) follows each average along a new last
// axis of length 2.
Array array_average(const Array& a, std::optional<int64_t> axis, const Array* weights, bool returned);

}  // namespace tvk
