// The complex operand path of the two-operand engine: its own broadcasting rule and
// texts, one lockstep pass over the four parts (on the pool when large: every element is
// computed alone, so the split never shows), and a result that always has an imaginary
// part. A rule gives the complex form as
//
//     static ComplexValue complex(double ar, double ai, double br, double bi);
//
// written out operation by operation (no library complex arithmetic).
#pragma once
#include <array>

#include "core/lockstep.h"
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

// The walk of a complex operation: both results (one layout) and the four parts
// stretched to the result's shape (a missing imaginary part reads zeros).
struct ComplexWalk {
    Array re, im;
    bool column_major;
    std::array<View, 4> parts;  // a.re, a.im, b.re, b.im
};
// ValueError "operands could not be broadcast together with shapes [..] [..]" or
// "Broadcasting failed"; otherwise the uninitialised results laid out as the lockstep of
// the four parts copied row-major and stretched.
ComplexWalk plan_complex(ComplexOperand a, ComplexOperand b);

// rule.complex(a, b) at every position of the broadcast shape.
template <class Rule>
NdArray broadcast_complex(ComplexOperand a, ComplexOperand b, const Rule& rule = {}) {
    ComplexWalk w = plan_complex(a, b);
    lockstep_run<4, 2>({&w.re, &w.im}, w.column_major, w.parts, Cost::Cheap,
                       [&](double ar, double ai, double br, double bi) { return rule.complex(ar, ai, br, bi); });
    return NdArray(std::move(w.re), std::move(w.im));
}

// x1 op x2 for two records, a real operand taking zeros.
template <class Rule>
NdArray complex_binary(const NdArray& x1, const NdArray& x2, const Rule& rule = {}) {
    return broadcast_complex(ComplexOperand::of(x1), ComplexOperand::of(x2), rule);
}

}  // namespace tvk
