// Entries of the ndarray methods that rearrange, select, overwrite and map elements.
#include "elementwise_methods.h"
#include "ndarray_methods.h"
#include "selection.h"
#include "shape_ops.h"

namespace tvk::py {

// Negative entries are kept as signed values and passed on to array_reshape, not rejected here.
std::vector<int64_t> requested_shape(PyObject* shape) {
    std::vector<int64_t> out;
    if (!read_integer_or_sequence(shape, out, to_int64)) throw_type_error("Shape must be a tuple, list, or integer");
    return out;
}

NdArray method_reshape(const NdArray& a, Object shape) { return array_reshape(a, requested_shape(shape)); }
NdArray method_flatten(const NdArray& a) { return array_flatten(a); }
NdArray method_squeeze(const NdArray& a) { return array_squeeze(a); }
NdArray method_copy(const NdArray& a) { return a; }
std::vector<std::vector<uint64_t>> method_nonzero(const NdArray& a) { return array_nonzero(a); }

Array method_repeat(const NdArray& a, uint64_t repeats, std::optional<int64_t> axis) {
    return repeat(a, repeats, axis);
}
// Nullable makes the caller state the axis: None arrives as an empty optional, while leaving it
// out is an argument error.
Array method_take(const NdArray& a, const NdArray& indices, Nullable<int64_t> axis) {
    return take(a, indices, axis.value);
}
void method_put(NdArray& a, const NdArray& indices, const NdArray& values) { put(a, indices, values); }
void method_fill(NdArray& a, double value) { fill(a, value); }

// Takes the Python object rather than its record, because the export count lives on the object.
// The exclusive borrow is held from before the checks until the resize ends, and the export check
// must precede resize, which may replace storage that a buffer consumer still reads. A throw from
// any step releases the borrow.
void method_resize(ArrayObject* self, Object new_shape) {
    ExclusiveBorrow borrow(self);
    Shape shape = parse_shape_arg(new_shape);
    refuse_while_exported(self);
    resize(borrow.get(), shape);
}

NdArray method_astype(const NdArray& a, std::string dtype) { return astype(a, dtype); }
NdArray method_conj(const NdArray& a) { return conjugate(a); }
Array method_round(const NdArray& a, Nullable<int32_t> ndigits) { return round_half_away(a.data, ndigits.value); }
Array method_clip(const NdArray& a, double a_min, double a_max) { return clip(a.data, a_min, a_max); }

namespace {
// A number slot receives the bare object, so the borrow is taken here. It lasts until the result
// is converted, and guarded turns a refused borrow or a failure in Op into a Python exception and
// a null return.
template <auto Op>
PyObject* unary_slot(PyObject* self) {
    return guarded([&] {
        SharedBorrow borrow(reinterpret_cast<ArrayObject*>(self));
        return to_python(Op(borrow.get()));
    });
}
}  // namespace

PyObject* ndarray_negative(PyObject* self) { return unary_slot<negative>(self); }
PyObject* ndarray_absolute(PyObject* self) { return unary_slot<absolute>(self); }

}  // namespace tvk::py
