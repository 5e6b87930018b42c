/*
 * Works out the shape two broadcast operands share, refuses it when its lengths overflow, and
 * stretches each operand's steps to it.
 */
#include "core/binary.h"

namespace tvk {

void check_broadcast_extent(const Shape& result) {
    size_t n = 1;
    // Zero lengths are skipped, so [0, 2^62, 4] is refused even though it holds no elements.
    for (size_t d : result)
        if (d != 0 && (__builtin_mul_overflow(n, d, &n) || n > size_t(INT64_MAX)))
            throw_value_error("Broadcasting failed");
}

Shape broadcast_result_shape(const Shape& a, const Shape& b) {
    Shape result;
    if (!broadcast_shapes(a, b, result))
        throw_value_error("Incompatible shapes for broadcasting: " + shape_text(a) + " and " + shape_text(b));
    check_broadcast_extent(result);
    return result;
}

Strides stretched_strides(const Shape& shape, const Strides& strides, const Shape& result) {
    // Axes align at the end: steps [1] of shape [3] stretched to [2, 3] become [0, 1].
    size_t lead = result.size() - shape.size();
    Strides out(result.size(), 0);
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == result[lead + i]) out[lead + i] = strides[i];
    return out;
}

}  // namespace tvk
