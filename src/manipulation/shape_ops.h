// Operations on the record that rearrange elements without changing them. The class's
// methods and the module's shape functions share them. None returns a view.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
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

// flatten, except that order "F" on two or more axes lists the elements with the first
// index fastest (both parts).
NdArray array_flatten_full(const NdArray& a, const std::string& order);
// The real part with a length-1 axis inserted at `axis` (negative counts from the end of
// the result), re-described: the part must be row-major.
Array expand_dims(const Array& x, int64_t axis);
// Both parts with axes axis1 and axis2 exchanged, the storage order kept.
NdArray swap_axes(const NdArray& a, uint64_t axis1, uint64_t axis2);
// The real part repeated to `shape` by the broadcasting rule; the input's storage order
// when no axis longer than 1 repeats, row-major otherwise.
Array broadcast_to(const Array& x, const Shape& shape);

// "axis {} out of bounds" unless -ndim <= axis < ndim; the non-negative axis.
size_t normalized_axis(int64_t axis, size_t ndim);

// The axis lengths without the ones equal to 1.
Shape squeezed_dims(const Shape& shape);
// A copy of a row-major part under `shape` (same element count): ShapeError
// IncompatibleShape when the counts differ, IncompatibleLayout when `x` is not row-major.
Array redescribed(const Array& x, const Shape& shape);

}  // namespace tvk
