// Operations on the record that rearrange elements without changing them. The class's
// methods and the module's shape functions share them. None returns a view.
#pragma once
#include <cstdint>
#include <vector>

#include "core/record.h"

namespace tvk {

// The same elements under a new shape, each part copied as it lies and given row-major
// steps. `requested` is the caller's list, -1 standing for one inferred length.
NdArray array_reshape(const NdArray& a, const std::vector<int64_t>& requested);
// A 1-dimensional copy in logical order, both parts.
NdArray array_flatten(const NdArray& a);
// Without the axes of length 1 (zero-length axes stay), both parts.
NdArray array_squeeze(const NdArray& a);

// The axis lengths without the ones equal to 1.
Shape squeezed_dims(const Shape& shape);
// A copy of a row-major part under `shape` (same element count): ShapeError
// IncompatibleShape when the counts differ, IncompatibleLayout when `x` is not row-major.
Array redescribed(const Array& x, const Shape& shape);

}  // namespace tvk
