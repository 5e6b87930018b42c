#include "manipulation/join.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/copy.h"

namespace tvk {
namespace {

bool same_view(const View& a, const View& b) {
    return a.ptr == b.ptr && a.shape == b.shape && a.strides == b.strides;
}

// The part with a length-1 axis inserted at `axis` (its step is never used).
View with_unit_axis(const View& v, size_t axis) {
    View out = v;
    out.shape.insert(axis, size_t(1));
    out.strides.insert(axis, ptrdiff_t(0));
    return out;
}

}  // namespace

Strides joined_strides(const Shape& shape, size_t axis) {
    size_t nd = shape.size();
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

Array join_along(std::span<const View> parts, size_t axis) {
    const View& first = parts[0];
    size_t nd = first.ndim();
    if (axis >= nd) throw ShapeError(ShapeKind::OutOfBounds);
    Shape shape = first.shape;
    size_t total = 0;
    for (const View& p : parts) {
        if (p.ndim() != nd) throw ShapeError(ShapeKind::IncompatibleShape);
        for (size_t i = 0; i < nd; ++i)
            if (i != axis && p.shape[i] != first.shape[i]) throw ShapeError(ShapeKind::IncompatibleShape);
        if (__builtin_add_overflow(total, p.shape[axis], &total)) throw ShapeError(ShapeKind::RangeLimited);
    }
    shape[axis] = total;
    size_t n = checked_size(shape);
    Strides strides = joined_strides(shape, axis);
    Array out(Storage::uninitialized(n), shape, strides, 0);
    if (n == 0) return out;
    // With the joining axis outermost every part fills one block of the result; a part
    // equal to the one before it is a copy of that block.
    double* base = out.origin();
    size_t at = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        const View& p = parts[k];
        double* dst = base + ptrdiff_t(at) * strides[axis];
        if (k > 0 && same_view(p, parts[k - 1]))
            copy_elements(dst, dst - ptrdiff_t(p.shape[axis]) * strides[axis], p.size());
        else
            copy_strided(p, dst, strides);
        at += p.shape[axis];
    }
    return out;
}

Array repeat_along(const View& part, size_t axis, uint64_t count) {
    if (axis >= part.ndim()) throw ShapeError(ShapeKind::OutOfBounds);
    Shape shape = part.shape;
    if (__builtin_mul_overflow(shape[axis], count, &shape[axis])) throw ShapeError(ShapeKind::RangeLimited);
    size_t n = checked_size(shape);
    Strides strides = joined_strides(shape, axis);
    Array out(Storage::uninitialized(n), shape, strides, 0);
    if (n == 0) return out;
    // The first block is the part; the others copy the blocks already written, doubling.
    double* base = out.origin();
    size_t block = part.size(), done = block;
    copy_strided(part, base, strides);
    while (done < n) {
        size_t len = std::min(done, n - done);
        copy_elements(base + done, base, len);
        done += len;
    }
    return out;
}

Array concatenate(std::span<const View> parts, uint64_t axis) { return join_along(parts, size_t(axis)); }

Array stack(std::span<const View> parts, uint64_t axis) {
    const View& first = parts[0];
    for (const View& p : parts)
        if (p.shape != first.shape) throw_value_error("All arrays must have the same shape");
    if (axis > first.ndim()) throw_value_error("axis " + std::to_string(axis) + " out of bounds");
    std::vector<View> raised;
    raised.reserve(parts.size());
    for (const View& p : parts) raised.push_back(with_unit_axis(p, size_t(axis)));
    return join_along(raised, size_t(axis));
}

Array vstack(std::span<const View> parts) {
    bool all_one_axis = true;
    for (const View& p : parts) all_one_axis &= p.ndim() == 1;
    if (all_one_axis) {
        for (const View& p : parts)
            if (p.shape[0] != parts[0].shape[0]) throw_value_error("All arrays must have the same length");
        return stack(parts, 0);
    }
    auto columns = [](const View& p) { return p.ndim() == 0 ? size_t(1) : p.shape.back(); };
    for (const View& p : parts)
        if (columns(p) != columns(parts[0])) throw_value_error("All arrays must have the same number of columns");
    return join_along(parts, 0);
}

Array hstack(std::span<const View> parts) { return join_along(parts, parts[0].ndim() >= 2 ? 1 : 0); }

Array column_stack(std::span<const View> parts) {
    std::vector<View> columns;
    columns.reserve(parts.size());
    for (const View& p : parts) columns.push_back(p.ndim() == 1 ? with_unit_axis(p, 1) : p);
    return join_along(columns, 1);
}

}  // namespace tvk
