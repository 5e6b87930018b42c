// Searching by the nonzero test (an element counts when its real part is not 0.0:
// NaN counts, -0.0 does not). Elements pair by their position in row-major order;
// only real parts are read and every result is real.
#pragma once
#include <cstdint>
#include <vector>

#include "core/record.h"

namespace tvk {

// x[k] where cond[k] is nonzero, else y[k], in the shape of cond; x and y need at
// least as many elements as cond (ShapeError OutOfBounds otherwise).
Array where_choose(const NdArray& cond, const NdArray& x, const NdArray& y);
// Per axis, the index on that axis of every nonzero element in row-major order
// (one list, holding 0 or nothing, for a 0-dimensional array).
std::vector<Array> nonzero_arrays(const NdArray& a);
std::vector<std::vector<uint64_t>> array_nonzero(const NdArray& a);
// One row of indices per nonzero element: shape (count, ndim).
Array argwhere(const NdArray& a);
// Row-major positions of the nonzero elements.
Array flatnonzero(const NdArray& a);
uint64_t count_nonzero(const NdArray& a);
// a[k] where cond[k] is nonzero, for k below both sizes.
Array extract(const NdArray& cond, const NdArray& a);
// Starts from `fallback` in the first condition's shape; pair by pair, position k takes
// choice k where condition k is nonzero (later pairs win). Conditions and choices must
// be stored row-major.
Array select_by_conditions(const std::vector<const NdArray*>& conditions, const std::vector<const NdArray*>& choices,
                           double fallback);
// For each axis length n, the positions 0 .. n-1.
std::vector<Array> arange_arrays(const Shape& shape);
// The elements of `values`, in logical order, laid along axis j of a k-dimensional shape
// whose other axes have length 1.
Array open_grid_axis(const Array& values, size_t j, size_t k);

}  // namespace tvk
