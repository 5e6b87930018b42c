// The complex operand path of the two-operand engine: its own broadcasting rule and
// texts, one sequential lockstep pass on the calling thread over the four parts, and
// a result that always has an imaginary part. A rule gives the complex form as
//
//     static ComplexValue complex(double ar, double ai, double br, double bi);
//
// written out operation by operation (no library complex arithmetic).
#pragma once
#include <array>

#include "core/record.h"

namespace tvk {

struct ComplexValue {
    double re, im;
};

// One operand: its real parts and imaginary parts of the same shape (null: all zeros).
struct ComplexOperand {
    const Array& re;
    const Array* im;
    static ComplexOperand of(const NdArray& x) { return {x.data, x.imag ? &*x.imag : nullptr}; }
};

// The walk of a complex operation: both results (same layout) and, per part, the steps
// of the four inputs and of the results in the walk's order.
struct ComplexWalk {
    Array re, im;
    Shape shape;                         // in walk order
    std::array<Strides, 5> steps;        // a.re, a.im, b.re, b.im, result
    std::array<const double*, 5> bases;  // the result's base is re's
};
// ValueError "operands could not be broadcast together with shapes [..] [..]" or
// "Broadcasting failed"; otherwise the uninitialised results laid out as the lockstep of
// the four parts copied row-major and stretched.
ComplexWalk plan_complex(ComplexOperand a, ComplexOperand b);

// rule.complex(a, b) at every position of the broadcast shape.
template <class Rule>
NdArray broadcast_complex(ComplexOperand a, ComplexOperand b, const Rule& rule = {}) {
    ComplexWalk w = plan_complex(a, b);
    size_t n = w.re.size();
    double* out_re = w.re.origin();
    double* out_im = w.im.origin();
    std::array<const Strides*, 5> steps;
    for (size_t k = 0; k < 5; ++k) steps[k] = &w.steps[k];
    for_each_row<5>(w.shape, steps, w.bases, 0, n,
                    [&](const std::array<const double*, 5>& p, size_t len, const std::array<ptrdiff_t, 5>& st) {
                        ptrdiff_t at = p[4] - out_re;  // the same position in both results
                        for (size_t i = 0; i < len; ++i) {
                            ptrdiff_t j = ptrdiff_t(i);
                            ComplexValue v = rule.complex(p[0][j * st[0]], p[1][j * st[1]], p[2][j * st[2]],
                                                          p[3][j * st[3]]);
                            out_re[at + j * st[4]] = v.re;
                            out_im[at + j * st[4]] = v.im;
                        }
                    });
    return NdArray(std::move(w.re), std::move(w.im));
}

// x1 op x2 for two records, a real operand taking zeros.
template <class Rule>
NdArray complex_binary(const NdArray& x1, const NdArray& x2, const Rule& rule = {}) {
    return broadcast_complex(ComplexOperand::of(x1), ComplexOperand::of(x2), rule);
}

}  // namespace tvk
