/*
 * Joins array views into one new array, along an existing axis or a newly inserted one. A spec
 * function settles the join axis and any unit axis to insert, JoinPlan checks the adapted shapes
 * and allocates the result, and fill copies each part to its place. The join axis is outermost in
 * storage, so a part fills one unbroken run of elements, which replicate_first depends on. At
 * least one part is needed, since the first shape sets the rank and the extents off the axis.
 */
#include "manipulation/join.h"

#include <algorithm>
#include <string>

#include "core/copy.h"

namespace tvk {
namespace {

std::vector<Shape> shapes_of(std::span<const View> parts) {
    std::vector<Shape> s;
    s.reserve(parts.size());
    for (const View& p : parts) s.push_back(p.shape);
    return s;
}

}  // namespace

// The join axis gets the largest stride and the other axes keep row-major order among themselves.
// Shape (2, 5) joined at axis 1 has strides (1, 2), so parts of 2 and 3 columns take elements 0 to
// 3 and 4 to 9.
Strides joined_strides(const Shape& shape, size_t axis) {
    size_t nd = shape.size();
    // A zero extent would turn the running step into 0 for the axes visited after it.
    for (size_t d : shape)
        if (d == 0) return row_major_strides(shape);
    Strides s(nd, 0);
    size_t step = 1;
    for (size_t i = nd; i-- > 0;) {
        if (i == axis) continue;
        s[i] = ptrdiff_t(step);
        step *= shape[i];
    }
    s[axis] = ptrdiff_t(step);
    return s;
}

View JoinSpec::part(const View& v) const {
    if (!add_unit_axis || (only_one_axis_parts && v.ndim() != 1)) return v;
    View out = v;
    out.shape.insert(unit_axis, size_t(1));
    out.strides.insert(unit_axis, ptrdiff_t(0));  // never stepped over
    return out;
}

// Must insert the axis exactly as the View overload does: the plan is built from these shapes, and
// fill compares each adapted view with them.
Shape JoinSpec::part(const Shape& s) const {
    if (!add_unit_axis || (only_one_axis_parts && s.size() != 1)) return s;
    Shape out = s;
    out.insert(unit_axis, size_t(1));
    return out;
}

JoinSpec concatenate_spec(std::span<const Shape>, uint64_t axis) {
    JoinSpec spec;
    spec.axis = size_t(axis);
    return spec;
}

JoinSpec stack_spec(std::span<const Shape> shapes, uint64_t axis) {
    for (const Shape& s : shapes)
        if (!(s == shapes[0])) throw_value_error("All arrays must have the same shape");
    // An axis equal to the rank is allowed and puts the new axis last.
    if (axis > shapes[0].size()) throw_value_error("axis " + std::to_string(axis) + " out of bounds");
    JoinSpec spec;
    spec.axis = spec.unit_axis = size_t(axis);
    spec.add_unit_axis = true;
    return spec;
}

JoinSpec vstack_spec(std::span<const Shape> shapes) {
    bool all_one_axis = true;
    for (const Shape& s : shapes) all_one_axis &= s.size() == 1;
    if (all_one_axis) {
        // Rows of equal length, stacked.
        for (const Shape& s : shapes)
            if (s[0] != shapes[0][0]) throw_value_error("All arrays must have the same length");
        return stack_spec(shapes, 0);
    }
    auto columns = [](const Shape& s) { return s.empty() ? size_t(1) : s.back(); };
    // Shapes (3) and (2, 3) both count 3 columns and pass here; JoinPlan then refuses their
    // different ranks.
    for (const Shape& s : shapes)
        if (columns(s) != columns(shapes[0])) throw_value_error("All arrays must have the same number of columns");
    return JoinSpec{};
}

JoinSpec hstack_spec(std::span<const Shape> shapes) {
    JoinSpec spec;
    spec.axis = shapes[0].size() >= 2 ? 1 : 0;
    return spec;
}

// A one-axis part of n elements becomes an (n, 1) column; other parts keep their shape.
JoinSpec column_stack_spec(std::span<const Shape>) {
    JoinSpec spec;
    spec.axis = spec.unit_axis = 1;
    spec.add_unit_axis = spec.only_one_axis_parts = true;
    return spec;
}

JoinPlan::JoinPlan(std::span<const Shape> shapes, const JoinSpec& spec) : axis_(spec.axis) {
    shapes_.reserve(shapes.size());
    for (const Shape& s : shapes) {
        steps_.step(JOIN_PART_COST);
        shapes_.push_back(spec.part(s));
    }
    const Shape& first = shapes_[0];
    size_t nd = first.size();
    if (axis_ >= nd) throw ShapeError(ShapeKind::OutOfBounds);
    size_t total = 0;
    start_.reserve(shapes_.size());
    for (const Shape& p : shapes_) {
        steps_.step(JOIN_PART_COST);
        if (p.size() != nd) throw ShapeError(ShapeKind::IncompatibleShape);
        for (size_t i = 0; i < nd; ++i)
            if (i != axis_ && p[i] != first[i]) throw ShapeError(ShapeKind::IncompatibleShape);
        // Extents 2, 3 and 4 start at 0, 2 and 5 along the axis.
        start_.push_back(total);
        if (__builtin_add_overflow(total, p[axis_], &total)) throw ShapeError(ShapeKind::RangeLimited);
    }
    Shape shape = first;
    shape[axis_] = total;
    size_t n = checked_size(shape);
    Strides strides = joined_strides(shape, axis_);
    out_ = Array(Storage::uninitialized(n), shape, strides, 0);
}

void JoinPlan::fill(size_t k, const View& part) {
    steps_.step(JOIN_PART_COST + part.size());
    if (out_.size() == 0) return;
    if (!(part.shape == shapes_[k])) fault("a joined part changed its shape");
    copy_strided(part, out_.origin() + ptrdiff_t(start_[k]) * out_.strides()[axis_], out_.strides());
}

// Part 0 must be filled first, and must hold elements whenever the result does: from a size of 0
// the doubling would never advance.
void JoinPlan::replicate_first() {
    size_t n = out_.size();
    if (n == 0) return;
    // The blocks already written are whole copies of the first: copy them on, doubling.
    double* base = out_.origin();
    size_t done = checked_size(shapes_[0]);
    while (done < n) {
        // A copy is never longer than what is already written, so source and target stay apart.
        // From 3 elements of 15 the copies are 3, 6 and 3.
        size_t len = std::min(done, n - done);
        copy_elements(base + done, base, len);
        done += len;
    }
}

Array join(std::span<const View> parts, const JoinSpec& spec) {
    JoinPlan plan(shapes_of(parts), spec);
    // The storage starts uninitialized, so every part is filled before the array is taken.
    for (size_t k = 0; k < parts.size(); ++k) plan.fill(k, spec.part(parts[k]));
    return plan.take();
}

Array concatenate(std::span<const View> parts, uint64_t axis) {
    return join(parts, concatenate_spec(shapes_of(parts), axis));
}
Array stack(std::span<const View> parts, uint64_t axis) { return join(parts, stack_spec(shapes_of(parts), axis)); }
Array vstack(std::span<const View> parts) { return join(parts, vstack_spec(shapes_of(parts))); }
Array hstack(std::span<const View> parts) { return join(parts, hstack_spec(shapes_of(parts))); }
Array column_stack(std::span<const View> parts) { return join(parts, column_stack_spec(shapes_of(parts))); }

Array repeat_along(const View& part, size_t axis, uint64_t count) {
    if (axis >= part.ndim()) throw ShapeError(ShapeKind::OutOfBounds);
    // The counted parts' shapes, without a list of `count` of them.
    Shape grown = part.shape;
    if (__builtin_mul_overflow(grown[axis], count, &grown[axis])) throw ShapeError(ShapeKind::RangeLimited);
    JoinSpec spec;
    spec.axis = axis;
    Shape shapes[2] = {part.shape, grown};  // the first copy, then the others as one part
    // Extent 3 with count 5 gives parts of 3 and 12. The second only reserves room, which
    // replicate_first writes.
    shapes[1][axis] = grown[axis] - part.shape[axis];
    JoinPlan plan(std::span<const Shape>(shapes, 2), spec);
    plan.fill(0, part);
    plan.replicate_first();
    return plan.take();
}

}  // namespace tvk
