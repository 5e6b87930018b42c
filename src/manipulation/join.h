// Joining arrays along an axis. A joined array lies with the joining axis outermost
// (largest step) and the other axes row-major among themselves: joining along the first
// axis gives row-major order, along the last axis of two or more axes column-major order.
// So every part fills one block of the result, whose place and order depend only on the
// shapes: a join is planned from the parts' shapes, and the parts are then copied in one
// at a time. Only real parts take part: every result is real.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "core/array.h"
#include "core/interrupt.h"

namespace tvk {

// The strides of the joined layout of `shape` along `axis` (row-major when empty).
Strides joined_strides(const Shape& shape, size_t axis);

// How a joining function sees its parts: joined along `axis`, each part first given a
// length-1 axis at `unit_axis` when `add_unit_axis` (one-axis parts only, when
// `only_one_axis_parts`).
struct JoinSpec {
    size_t axis = 0;
    bool add_unit_axis = false;
    size_t unit_axis = 0;
    bool only_one_axis_parts = false;
    View part(const View& v) const;
    Shape part(const Shape& s) const;
};

// The function-specific checks of the joining functions on the parts' shapes (never
// empty), and how each joins.
JoinSpec concatenate_spec(std::span<const Shape> shapes, uint64_t axis);
JoinSpec stack_spec(std::span<const Shape> shapes, uint64_t axis);
JoinSpec vstack_spec(std::span<const Shape> shapes);
JoinSpec hstack_spec(std::span<const Shape> shapes);
JoinSpec column_stack_spec(std::span<const Shape> shapes);

// What a part costs besides its elements, counted in elements copied: a join of very many
// small parts ends between two of them.
inline constexpr size_t JOIN_PART_COST = 256;

// A planned join: the result, allocated, and the block each part goes to.
class JoinPlan {
    Array out_;
    size_t axis_;
    std::vector<size_t> start_;  // first index of each part along the axis
    std::vector<Shape> shapes_;  // each part's shape as joined
    CheckedSteps steps_{CHECK_EVERY};

public:
    // ShapeError OutOfBounds when the axis is not an axis of the first part, IncompatibleShape
    // when a part differs from the first in its number of axes or in a length off the axis.
    JoinPlan(std::span<const Shape> shapes, const JoinSpec& spec);
    // Copies part k (of the shape it was planned with, seen as the spec says) into its block.
    void fill(size_t k, const View& part);
    // `count` copies of part 0 were planned: copies the first block onto the others.
    void replicate_first();
    Array take() { return std::move(out_); }
};

// The joins of parts at hand.
Array join(std::span<const View> parts, const JoinSpec& spec);
Array concatenate(std::span<const View> parts, uint64_t axis);
Array stack(std::span<const View> parts, uint64_t axis);
Array vstack(std::span<const View> parts);
Array hstack(std::span<const View> parts);
Array column_stack(std::span<const View> parts);
// `count` copies of `part` joined along `axis`.
Array repeat_along(const View& part, size_t axis, uint64_t count);

}  // namespace tvk
