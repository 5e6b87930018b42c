// The four arithmetic rules, shared by every group that adds, subtracts, multiplies or
// divides elements: one IEEE operation per element, operands in the written order, and
// the complex form of each with every product and sum one rounded operation in the
// written order.
#pragma once

#include "core/complex_binary.h"

namespace tvk {

struct Add {
    static constexpr bool commutative = true;
    double operator()(double a, double b) const { return a + b; }
    static ComplexValue complex(double ar, double ai, double br, double bi) { return {ar + br, ai + bi}; }
};
struct Subtract {
    static constexpr bool commutative = false;
    double operator()(double a, double b) const { return a - b; }
    static ComplexValue complex(double ar, double ai, double br, double bi) { return {ar - br, ai - bi}; }
};
struct Multiply {
    static constexpr bool commutative = true;
    double operator()(double a, double b) const { return a * b; }
    static ComplexValue complex(double ar, double ai, double br, double bi) {
        return {(ar * br) - (ai * bi), (ai * br) + (ar * bi)};
    }
};
// Complex division uses (ar·br + ai·bi) / d and (ai·br − ar·bi) / d with d = br² + bi²,
// except where d overflows, underflows or is subnormal for a finite non-zero divisor:
// there the same formula runs in a wider exponent range, so the quotient stays right to
// rounding instead of collapsing to 0, infinity or NaN.
struct Divide {
    static constexpr bool commutative = false;
    double operator()(double a, double b) const { return a / b; }
    static ComplexValue complex(double ar, double ai, double br, double bi);
};

}  // namespace tvk
