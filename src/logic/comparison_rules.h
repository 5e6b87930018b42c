// Element rules of the comparisons: 1.0 where the comparison holds, 0.0 elsewhere.
// Every rule is false when a NaN takes part, != included; the tolerance of == and !=
// is absolute, so two equal infinities (difference NaN) are neither equal nor unequal.
#pragma once
#include <cmath>

#include "core/record.h"

namespace tvk {

struct Less {
    double operator()(double a, double b) const { return a < b ? 1.0 : 0.0; }
};
struct LessEqual {
    double operator()(double a, double b) const { return a <= b ? 1.0 : 0.0; }
};
struct Greater {
    double operator()(double a, double b) const { return a > b ? 1.0 : 0.0; }
};
struct GreaterEqual {
    double operator()(double a, double b) const { return a >= b ? 1.0 : 0.0; }
};
struct Equal {
    double operator()(double a, double b) const { return std::fabs(a - b) < EQUAL_TOLERANCE ? 1.0 : 0.0; }
};
struct NotEqual {
    double operator()(double a, double b) const { return std::fabs(a - b) >= EQUAL_TOLERANCE ? 1.0 : 0.0; }
};

}  // namespace tvk
