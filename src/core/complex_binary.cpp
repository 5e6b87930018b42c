#include "core/complex_binary.h"

#include <algorithm>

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
    ComplexWalk w{uninitialized_in_order(result, col), uninitialized_in_order(result, col), result, {}, {}};
    static const double zero = 0.0;
    Strides none(result.size(), 0);
    w.steps = {stretched_strides(sa, a.re.strides(), result), a.im ? stretched_strides(sa, a.im->strides(), result) : none,
               stretched_strides(sb, b.re.strides(), result), b.im ? stretched_strides(sb, b.im->strides(), result) : none,
               w.re.strides()};
    if (col) {
        std::reverse(w.shape.begin(), w.shape.end());
        for (Strides& s : w.steps) std::reverse(s.begin(), s.end());
    }
    // Both results share one layout, so one set of steps serves both outputs.
    w.bases = {a.re.origin(), a.im ? a.im->origin() : &zero, b.re.origin(), b.im ? b.im->origin() : &zero,
               w.re.origin()};
    return w;
}

}  // namespace tvk
