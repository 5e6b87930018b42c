// Rows of the math group, each defined next to its entry; math_py.cpp lists them in
// the group's registration order.
#pragma once
#include "python/binding.h"

namespace tvk::py::math_rows {

// One-operand functions, rounding, sign and clipping (unary_py.cpp).
extern const Row sin, cos, tan, sqrt, exp, log, log10, log2, log1p, abs, cosh, sinh, tanh, acosh, asinh, atanh, asin,
    acos, atan, expm1, trunc, fix, square, cbrt, sign, reciprocal, floor, ceil, round, deg2rad, rad2deg, signbit, rint,
    spacing, sinc, heaviside, clip;

}  // namespace tvk::py::math_rows
