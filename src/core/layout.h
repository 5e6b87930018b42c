// The memory order of results: every driver lays out a new result by one of these
// rules, so that a path-specific order is decided in one place.
//   row-major               Array::uninitialized(shape)
//   like a dense operand     array_like_layout: the operand's own steps (any axis order)
//   lockstep                 lockstep_column_major over the traversals that make the result
#pragma once
#include <initializer_list>

#include "core/array.h"

namespace tvk {

// A traversal the result is laid out for: an operand's shape and element steps.
struct Traversal {
    const Shape* shape;
    const Strides* strides;
};

// The lockstep order rule: each traversal is classed by its steps (row-major,
// column-major, leaning one way or the other) and the result is column-major when
// not every traversal is row-major and either all are column-major or the scores
// lean that way.
bool lockstep_column_major(std::initializer_list<Traversal> traversals);

Strides column_major_strides(const Shape& shape);

// A new uninitialised array of `shape`, row-major or column-major.
Array uninitialized_in_order(const Shape& shape, bool column_major);

// The steps of the axes longer than 1 are the contiguous steps of the shape in that order.
bool contiguous_steps(const Shape& shape, const Strides& strides, bool column_major);

// An uninitialised array laid out like a dense `x` (same strides), or row-major otherwise.
inline Array array_like_layout(const Array& x) {
    if (!x.is_dense()) return Array::uninitialized(x.shape());
    size_t n = checked_size(x.shape());
    ptrdiff_t offset = x.origin() - x.dense_begin();
    return Array(Storage::uninitialized(n), x.shape(), x.strides(), offset);
}

}  // namespace tvk
