// The complex operand path of +, -, * and /: its own broadcasting rule and texts,
// one sequential lockstep pass on the calling thread, a result that always has an
// imaginary part.
#pragma once
#include <cstdint>

#include "core/record.h"

namespace tvk {

enum class ArithOp : uint8_t { Add = 0, Subtract = 1, Multiply = 2, Divide = 3 };

// One operand: its real parts and imaginary parts of the same shape (null: all zeros).
struct ComplexOperand {
    const Array& re;
    const Array* im;
};

// a op b at every position of the broadcast shape; ValueError "operands could not be
// broadcast together with shapes [..] [..]" or "Broadcasting failed".
NdArray broadcast_complex(ComplexOperand a, ComplexOperand b, ArithOp op);

// The module functions' entry to the path: x1 op x2, a real operand taking zeros.
inline NdArray complex_binary_dispatch(const NdArray& x1, const NdArray& x2, ArithOp op) {
    return broadcast_complex({x1.data, x1.imag ? &*x1.imag : nullptr}, {x2.data, x2.imag ? &*x2.imag : nullptr}, op);
}

struct ComplexValue {
    double re, im;
};

// The element operation. Every product and sum is one rounded operation in the written
// order. Division uses (ar·br + ai·bi) / d and (ai·br − ar·bi) / d with d = br² + bi²,
// except where d overflows, underflows or is subnormal for a finite non-zero divisor:
// there the same formula runs in a wider exponent range, so the quotient stays right to
// rounding instead of collapsing to 0, infinity or NaN.
ComplexValue complex_apply(ArithOp op, double ar, double ai, double br, double bi);

}  // namespace tvk
