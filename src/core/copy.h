// The copy every rearranging operation ends in: the elements of a strided window
// written, index by index, to a strided destination of the same shape. Where the two
// sides run fastest along different axes (a transposition) the copy goes tile by
// tile, so that neither side is walked with a large stride alone. Large copies go to
// the pool; the result never depends on the split.
#pragma once
#include "core/array.h"

namespace tvk {

// dst[index] = src[index] for every index of src.shape; `dst` points at index (0, ..., 0)
// and steps by `dst_strides` (one per axis of src).
void copy_strided(const View& src, double* dst, const Strides& dst_strides);

// A new row-major array holding the elements of `src`.
Array copy_row_major(const View& src);
// A new array holding the elements of `src`, its axes laid out in the storage order of
// `like` (one stride per axis; the axis with the smallest |stride| varies fastest).
Array copy_in_order_of(const View& src, const Strides& like);

}  // namespace tvk
