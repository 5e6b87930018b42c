// An array's elements as one block of memory in address order, with the element steps
// that place every index in it: the form in which an array is saved whole and read
// back with its memory order (pickling).
#pragma once
#include <cstddef>

#include "core/array.h"

namespace tvk {

// A new array of `shape` whose elements sit in the block of `nbytes` bytes at `bytes`
// (size(shape) doubles in address order) where the element steps `strides` place them;
// the array keeps those steps. Arrays of at most one element are laid out row-major.
// ValueError "array data does not match its shape and strides" unless the steps are one
// per axis and lay out a dense block, and the block has exactly the elements' bytes.
Array array_from_block(const Shape& shape, const Strides& strides, const void* bytes, size_t nbytes);

}  // namespace tvk
