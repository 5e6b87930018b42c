/*
 * Prepares a complex element-wise operation by broadcasting the shapes, choosing one memory order
 * for both results and pairing them with four input views.
 */
#include "core/complex_binary.h"

#include "core/binary.h"

namespace tvk {

ComplexWalk plan_complex(ComplexOperand a, ComplexOperand b) {
    const Shape& sa = a.re.shape();
    const Shape& sb = b.re.shape();
    Shape result;
    if (!broadcast_shapes(sa, sb, result))
        throw_value_error("operands could not be broadcast together with shapes " + shape_text(sa) + " " +
                          shape_text(sb));
    check_broadcast_extent(result);
    Strides va = stretched_strides(sa, row_major_strides(sa), result);
    Strides vb = stretched_strides(sb, row_major_strides(sb), result);
    bool col = lockstep_column_major({{&result, &va}, {&result, &va}, {&result, &vb}, {&result, &vb}});
    // Static because the returned views still point here after the function ends; zero steps make
    // every index read this one element.
    static const double zero = 0.0;
    // An imaginary part brings its own strides but takes the real part's shape, so both must have
    // equal shapes.
    auto part = [&](const Array* x, const Shape& s) {
        if (!x) return View{&zero, result, Strides(result.size(), 0)};
        return View{x->origin(), result, stretched_strides(s, x->strides(), result)};
    };
    return ComplexWalk{uninitialized_in_order(result, col), uninitialized_in_order(result, col), col,
                       {part(&a.re, sa), part(a.im, sa), part(&b.re, sb), part(b.im, sb)}};
}

}  // namespace tvk
