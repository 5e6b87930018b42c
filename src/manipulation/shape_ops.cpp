/*
 * Gives arrays new shapes and writes each result into fresh storage. The NdArray functions pass
 * one per-Array step through each_part, so the real part and any imaginary part are treated alike;
 * expand_dims and broadcast_to work on a single Array. Reshape, squeeze and expand_dims work out a
 * target shape and hand it to redescribed, which copies in storage order and therefore refuses
 * input that is not row-major. Flattening, swapping and broadcasting instead alter the shape or
 * strides of a view and let a strided copy walk it.
 */
#include "manipulation/shape_ops.h"

#include <algorithm>
#include <string>

#include "core/copy.h"

namespace tvk {

namespace {

[[noreturn]] void reshape_error(size_t size, const std::vector<int64_t>& requested) {
    std::string t = "cannot reshape array of size " + std::to_string(size) + " into shape [";
    for (size_t i = 0; i < requested.size(); ++i) t += (i ? ", " : "") + std::to_string(requested[i]);
    throw_value_error(t + "]");
}

[[noreturn]] void invalid_dimension(int64_t entry) {
    throw_value_error(std::to_string(entry) + " is not a valid dimension size");
}

// Products in 64-bit wrapping arithmetic, as the count checks are defined.
int64_t wrapping_mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

// f runs on the real part and then on the imaginary part if there is one, so it must derive the
// same result shape from both.
NdArray each_part(const NdArray& a, auto&& f) {
    NdArray r(f(a.data));
    if (a.imag) r.imag = f(*a.imag);
    return r;
}

}  // namespace

// An empty shape counts as one element, so it fits a one-element array.
Array redescribed(const Array& x, const Shape& shape) {
    size_t count = 1;
    for (size_t d : shape)
        if (__builtin_mul_overflow(count, d, &count)) throw ShapeError(ShapeKind::IncompatibleShape);
    if (count != x.size()) throw ShapeError(ShapeKind::IncompatibleShape);
    if (!x.is_row_major()) throw ShapeError(ShapeKind::IncompatibleLayout);
    Array out = Array::uninitialized(shape);
    copy_elements(out.origin(), x.origin(), count);  // row-major: the elements lie in order from the origin
    return out;
}

NdArray array_reshape(const NdArray& a, const std::vector<int64_t>& requested) {
    size_t size = a.size();
    size_t unknown = 0;
    for (int64_t e : requested) unknown += e == -1;
    if (unknown >= 2) throw_value_error("can only specify one unknown dimension");
    int64_t known = 1;
    // Entries below 2 count as 1 here, so -1 leaves the product alone; 0 and other negatives are
    // refused when the lengths are built.
    for (int64_t e : requested) known = wrapping_mul(known, e < 2 ? 1 : e);
    // Wrapping can make the product 0 (2^32 times 2^32), so that is tested before the division.
    // Size 12 with [3, -1] gives known 3 and length 4; size 10 is refused.
    if (unknown && (known == 0 || int64_t(size) % known != 0)) reshape_error(size, requested);

    std::vector<int64_t> lengths;
    lengths.reserve(requested.size());
    for (int64_t e : requested) {
        // An inferred length may be 0 though an explicit 0 is refused: size 0 with [3, -1] becomes
        // 3 by 0.
        if (unknown && e == -1) lengths.push_back(int64_t(size) / known);
        else if (e > 0) lengths.push_back(e);
        else invalid_dimension(e);
    }
    int64_t count = 1;
    for (int64_t d : lengths) count = wrapping_mul(count, d);
    // A wrapped product can match by chance, as 2^32 by 2^32 does for size 0; redescribed
    // multiplies again with an overflow check and refuses it.
    if (count != int64_t(size)) reshape_error(size, requested);

    Shape shape;
    for (int64_t d : lengths) shape.push_back(size_t(d));
    return each_part(a, [&](const Array& x) { return redescribed(x, shape); });
}

NdArray array_flatten(const NdArray& a) {
    return each_part(a, [](const Array& x) {
        // Written as a row-major array of x's shape: logical order, whatever x's layout.
        Array out = Array::uninitialized(Shape{x.size()});
        copy_strided(x.view(), out.origin(), row_major_strides(x.shape()));
        return out;
    });
}

// Lengths of 0 stay, and a shape of ones only becomes the empty shape.
Shape squeezed_dims(const Shape& shape) {
    Shape out;
    for (size_t d : shape)
        if (d != 1) out.push_back(d);
    return out;
}

NdArray array_squeeze(const NdArray& a) {
    Shape shape = squeezed_dims(a.shape());
    return each_part(a, [&](const Array& x) { return redescribed(x, shape); });
}

// With three axes, -1 gives 2 and -3 gives 0, while -4 and 3 throw. With no axes every value
// throws.
size_t normalized_axis(int64_t axis, size_t ndim) {
    int64_t j = axis < 0 ? axis + int64_t(ndim) : axis;
    if (j < 0 || uint64_t(j) >= ndim) throw_value_error("axis " + std::to_string(axis) + " out of bounds");
    return size_t(j);
}

NdArray array_flatten_full(const NdArray& a, const std::string& order) {
    // With fewer than two axes both orders list the elements alike.
    if (order != "F" || a.ndim() < 2) return array_flatten(a);
    // The axes reversed and walked in row-major order: the first index runs fastest.
    return each_part(a, [](const Array& x) {
        View v = x.view();
        // Shape and strides must be reversed together: rows 1 2 3 and 4 5 6 come out as 1 4 2 5 3
        // 6.
        std::reverse(v.shape.begin(), v.shape.end());
        std::reverse(v.strides.begin(), v.strides.end());
        Array out = Array::uninitialized(Shape{x.size()});
        copy_strided(v, out.origin(), row_major_strides(v.shape));
        return out;
    });
}

Array expand_dims(const Array& x, int64_t axis) {
    size_t nd = x.ndim();
    // Counts against the result's axes, one more than x has: for two axes, -1 gives 2, which
    // appends. normalized_axis would refuse that position.
    int64_t j = axis < 0 ? axis + int64_t(nd) + 1 : axis;
    if (j < 0 || uint64_t(j) > nd) throw_value_error("axis " + std::to_string(axis) + " out of bounds");
    Shape shape = x.shape();
    shape.insert(size_t(j), size_t(1));
    return redescribed(x, shape);
}

NdArray swap_axes(const NdArray& a, uint64_t axis1, uint64_t axis2) {
    size_t nd = a.ndim();
    if (axis1 >= nd || axis2 >= nd)
        throw_value_error("axis out of bounds: arr.ndim=" + std::to_string(nd) + ", axis1=" + std::to_string(axis1) +
                          ", axis2=" + std::to_string(axis2));
    return each_part(a, [&](const Array& x) {
        // The storage order a copy keeps (the input's when dense, else row-major), exchanged.
        Strides order = x.is_dense() ? x.strides() : row_major_strides(x.shape());
        View v = x.view();
        std::swap(v.shape[axis1], v.shape[axis2]);
        std::swap(v.strides[axis1], v.strides[axis2]);
        std::swap(order[axis1], order[axis2]);
        return copy_in_order_of(v, order);
    });
}

Array broadcast_to(const Array& x, const Shape& shape) {
    auto refuse = [&] {
        throw_value_error("Cannot broadcast shape " + shape_text(x.shape()) + " to " + shape_text(shape));
    };
    // Must precede the subtraction for lead, which would wrap around.
    if (shape.size() < x.ndim()) refuse();
    uint64_t count = 1;
    // Zero lengths are skipped, so the limit on the other lengths holds even for an empty result.
    for (size_t d : shape)
        if (d != 0 && (__builtin_mul_overflow(count, d, &count) || count > uint64_t(INT64_MAX))) refuse();
    size_t lead = shape.size() - x.ndim();
    // Strides start at 0, so added or stretched axes reread the same element: shape [3] broadcast
    // to [2, 3] reads its row twice.
    View v{x.origin(), shape, Strides(shape.size(), 0)};
    bool repeats = false;  // some axis longer than 1 is made of one element
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i < lead) {
            repeats |= shape[i] > 1;
            continue;
        }
        size_t d = x.shape()[i - lead];
        if (d == shape[i]) {
            v.strides[i] = x.strides()[i - lead];
        } else if (d == 1) {
            repeats |= shape[i] > 1;
        } else {
            refuse();
        }
    }
    if (repeats || !x.is_dense()) return copy_row_major(v);
    return copy_in_order_of(v, v.strides);
}

}  // namespace tvk
