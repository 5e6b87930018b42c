#include "core/complex_binary.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/binary.h"

namespace tvk {

namespace {

// The written formula carried out with 15 exponent bits: no product, sum or d of doubles
// leaves that range, so where d of doubles overflows, underflows or is subnormal the
// quotient is still right to rounding, however different the parts' magnitudes are (a
// scaling by powers of two, by contrast, flushes a part much smaller than the others).
static_assert(std::numeric_limits<long double>::max_exponent >= 16384 &&
                  std::numeric_limits<long double>::min_exponent <= -16381,
              "the wide-range complex division needs an extended exponent range");
ComplexValue wide_range_divide(double ar, double ai, double br, double bi) {
    long double r = br, i = bi;
    long double d = (r * r) + (i * i);
    return {double(((ar * r) + (ai * i)) / d), double(((ai * r) - (ar * i)) / d)};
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
            bool finite_nonzero = std::isfinite(br) && std::isfinite(bi) && (br != 0.0 || bi != 0.0);
            if (finite_nonzero && !(d >= DBL_MIN && d <= DBL_MAX)) return wide_range_divide(ar, ai, br, bi);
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

    static const double zero = 0.0;
    Strides none(result.size(), 0);
    Strides s_are = stretched_strides(sa, a.re.strides(), result);
    Strides s_aim = a.im ? stretched_strides(sa, a.im->strides(), result) : none;
    Strides s_bre = stretched_strides(sb, b.re.strides(), result);
    Strides s_bim = b.im ? stretched_strides(sb, b.im->strides(), result) : none;
    Strides s_out = re.strides();
    Shape shape = result;
    std::array<Strides*, 5> all{&s_are, &s_aim, &s_bre, &s_bim, &s_out};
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
