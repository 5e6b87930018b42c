#include "manipulation/shape_ops.h"

#include <string>

#include "core/unary.h"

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

NdArray each_part(const NdArray& a, auto&& f) {
    NdArray r(f(a.data));
    if (a.imag) r.imag = f(*a.imag);
    return r;
}

}  // namespace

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
    for (int64_t e : requested) known = wrapping_mul(known, e < 2 ? 1 : e);
    if (unknown && (known == 0 || int64_t(size) % known != 0)) reshape_error(size, requested);

    std::vector<int64_t> lengths;
    lengths.reserve(requested.size());
    for (int64_t e : requested) {
        if (unknown && e == -1) lengths.push_back(int64_t(size) / known);
        else if (e > 0) lengths.push_back(e);
        else invalid_dimension(e);
    }
    int64_t count = 1;
    for (int64_t d : lengths) count = wrapping_mul(count, d);
    if (count != int64_t(size)) reshape_error(size, requested);

    Shape shape;
    for (int64_t d : lengths) shape.push_back(size_t(d));
    return each_part(a, [&](const Array& x) { return redescribed(x, shape); });
}

NdArray array_flatten(const NdArray& a) {
    return each_part(a, [](const Array& x) {
        Array out = Array::uninitialized(Shape{x.size()});
        map_logical_into(x, out.origin(), [](double v) { return v; }, Cost::Cheap);
        return out;
    });
}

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

}  // namespace tvk
