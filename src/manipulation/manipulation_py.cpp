// The ndarray methods that give the same elements another shape.
#include "manipulation/shape_ops.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// The requested shape of reshape: a tuple, an integer or a list of signed integers.
std::vector<int64_t> requested_shape(PyObject* shape) {
    std::vector<int64_t> out;
    if (!read_integer_or_sequence(shape, out, to_int64)) throw_type_error("Shape must be a tuple, list, or integer");
    return out;
}

NdArray method_reshape(const NdArray& a, Object shape) { return array_reshape(a, requested_shape(shape)); }

const Row methods[] = {
    method<"reshape", method_reshape, "shape">(),
    method<"flatten", array_flatten>(),
    method<"ravel", array_flatten>(),
    method<"squeeze", array_squeeze>(),
};

}  // namespace

std::span<const Row> manipulation_methods() { return methods; }

}  // namespace tvk::py
