/*
 * Applies add, subtract, multiply or divide element by element to two broadcast operands whose
 * real and imaginary parts lie in separate arrays. broadcast_complex settles the result shape and
 * memory order, walks the inputs and outputs in step, and passes each pair of elements to
 * complex_apply. That function uses the plain formulas and turns to scaled_divide when a divisor's
 * squared magnitude leaves the normal double range.
 */
#include "complex_binary.h"

#include <cfloat>
#include <cmath>

#include "binary.h"

namespace tvk {

namespace {

// Needs a finite divisor other than 0+0i, since ilogb gives no usable exponent otherwise. For
// 2^601 / 2^600, k is 600 and m is 601, both scaled values and d are 1, and scalbn(1, 1) gives 2,
// where squaring the divisor directly would overflow.
ComplexValue scaled_divide(double ar, double ai, double br, double bi) {
    // Divisor scaled to a largest component in [1, 2), dividend likewise (when finite and
    // non-zero); both scalings are exact and undone once at the end.
    int k = std::ilogb(std::max(std::fabs(br), std::fabs(bi)));
    double cr = std::scalbn(br, -k), ci = std::scalbn(bi, -k);
    double d = (cr * cr) + (ci * ci);
    int m = 0;
    double big = std::max(std::fabs(ar), std::fabs(ai));
    // Zero and infinity have no exponent to take out, so m stays 0 and they enter the formula
    // unscaled.
    if (std::isfinite(big) && big != 0.0) {
        m = std::ilogb(big);
        ar = std::scalbn(ar, -m);
        ai = std::scalbn(ai, -m);
    }
    return {std::scalbn(((ar * cr) + (ai * ci)) / d, m - k), std::scalbn(((ai * cr) - (ar * ci)) / d, m - k)};
}

}  // namespace

ComplexValue complex_apply(ArithOp op, double ar, double ai, double br, double bi) {
    switch (op) {
        case ArithOp::Add:
            return {ar + br, ai + bi};
        case ArithOp::Subtract:
            return {ar - br, ai - bi};
        case ArithOp::Multiply:
            return {(ar * br) - (ai * bi), (ai * br) + (ar * bi)};
        case ArithOp::Divide: {
            double d = (br * br) + (bi * bi);
            // The components are tested rather than d, because a finite divisor of 1e200 makes d
            // infinite and 1e-200 makes it 0. A divisor that is truly zero stays on the plain
            // formula and gives NaN in both parts.
            bool finite_nonzero = std::isfinite(br) && std::isfinite(bi) && (br != 0.0 || bi != 0.0);
            if (finite_nonzero && !(d >= DBL_MIN && d <= DBL_MAX)) return scaled_divide(ar, ai, br, bi);
            return {((ar * br) + (ai * bi)) / d, ((ai * br) - (ar * bi)) / d};
        }
    }
    return {};  // no other code exists
}

NdArray broadcast_complex(ComplexOperand a, ComplexOperand b, ArithOp op) {
    const Shape& sa = a.re.shape();
    const Shape& sb = b.re.shape();
    Shape result;
    if (!broadcast_shapes(sa, sb, result))
        throw_value_error("operands could not be broadcast together with shapes " + shape_text(sa) + " " +
                          shape_text(sb));
    check_broadcast_extent(result);
    // Laid out as the lockstep of the four parts copied row-major and stretched.
    Strides va = stretched_strides(sa, row_major_strides(sa), result);
    Strides vb = stretched_strides(sb, row_major_strides(sb), result);
    bool col = lockstep_column_major({{&result, &va}, {&result, &va}, {&result, &vb}, {&result, &vb}});
    Array re = uninitialized_in_order(result, col);
    Array im = uninitialized_in_order(result, col);
    size_t n = re.size();
    if (n == 0) return NdArray(std::move(re), std::move(im));

    // Read in place of an absent imaginary part: with strides of 0, every position lands on this
    // one value.
    static const double zero = 0.0;
    Strides none(result.size(), 0);
    Strides s_are = stretched_strides(sa, a.re.strides(), result);
    Strides s_aim = a.im ? stretched_strides(sa, a.im->strides(), result) : none;
    Strides s_bre = stretched_strides(sb, b.re.strides(), result);
    Strides s_bim = b.im ? stretched_strides(sb, b.im->strides(), result) : none;
    Strides s_out = re.strides();
    Shape shape = result;
    std::array<Strides*, 5> all{&s_are, &s_aim, &s_bre, &s_bim, &s_out};
    // Reversing the axes makes the last one step by 1 in a column-major result: shape (2, 3) with
    // strides (1, 2) becomes (3, 2) with (2, 1). The shape and all five stride lists must turn
    // together.
    if (col) {
        std::reverse(shape.begin(), shape.end());
        for (Strides* s : all) std::reverse(s->begin(), s->end());
    }
    // Both results share one layout, so one set of steps serves both outputs.
    std::array<const double*, 5> bases{a.re.origin(), a.im ? a.im->origin() : &zero, b.re.origin(),
                                       b.im ? b.im->origin() : &zero, re.origin()};
    double* out_re = re.origin();
    double* out_im = im.origin();
    for_each_row<5>(shape, {&s_are, &s_aim, &s_bre, &s_bim, &s_out}, bases, 0, n,
                    [&](const std::array<const double*, 5>& p, size_t len, const std::array<ptrdiff_t, 5>& st) {
                        ptrdiff_t at = p[4] - out_re;  // the same position in both results
                        for (size_t i = 0; i < len; ++i) {
                            ptrdiff_t j = ptrdiff_t(i);
                            ComplexValue v = complex_apply(op, p[0][j * st[0]], p[1][j * st[1]], p[2][j * st[2]],
                                                           p[3][j * st[3]]);
                            out_re[at + j * st[4]] = v.re;
                            out_im[at + j * st[4]] = v.im;
                        }
                    });
    return NdArray(std::move(re), std::move(im));
}

}  // namespace tvk
