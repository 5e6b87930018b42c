// Joining arrays along an axis. A joined array lies with the joining axis outermost
// (largest step) and the other axes row-major among themselves: joining along the first
// axis gives row-major order, along the last axis of two or more axes column-major order.
// Only real parts take part: every result is real.
#pragma once
#include <cstdint>
#include <span>

#include "core/array.h"

namespace tvk {

// The strides of the joined layout of `shape` along `axis` (row-major when empty).
Strides joined_strides(const Shape& shape, size_t axis);
// The parts one after the other along `axis`: ShapeError OutOfBounds when `axis` is not
// an axis of the first part, IncompatibleShape when a part differs from the first in
// its number of axes or in a length off `axis`.
Array join_along(std::span<const View> parts, size_t axis);
// `count` copies of `part` joined along `axis` (the same layout as join_along).
Array repeat_along(const View& part, size_t axis, uint64_t count);

// The module's joining functions; `parts` is never empty.
Array concatenate(std::span<const View> parts, uint64_t axis);
Array stack(std::span<const View> parts, uint64_t axis);
Array vstack(std::span<const View> parts);
Array hstack(std::span<const View> parts);
Array column_stack(std::span<const View> parts);

}  // namespace tvk
