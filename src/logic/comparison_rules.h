// Element rules of the logic group (the comparisons are the shared rules below the
// groups). Predicates give exactly 1.0 or +0.0 (never -0.0); every form is a comparison
// mask selecting 1.0, so the element loops vectorise and give the same bits in every
// lane width.
#pragma once
#include <cmath>

#include "rules/comparison.h"

namespace tvk {

// Truth of a value: anything but +0.0 and -0.0 (NaN and the infinities are true).
struct LogicalAnd {
    double operator()(double a, double b) const { return truth((a != 0.0) & (b != 0.0)); }
};
struct LogicalOr {
    double operator()(double a, double b) const { return truth((a != 0.0) | (b != 0.0)); }
};
struct LogicalXor {
    double operator()(double a, double b) const { return truth((a != 0.0) != (b != 0.0)); }
};

// |a - b| <= |b| * rtol + atol for two finite values, the product and the sum rounded
// on their own; the tolerance scales with the second operand only. An infinity is close
// only to an equal infinity (an infinite b would make the bound infinite, and their
// difference alone would be NaN); a NaN anywhere, operand or tolerance, is not.
struct IsClose {
    double atol;
    double rtol;
    bool close(double a, double b) const {
        // An infinite operand makes the difference infinite (NaN against an equal one), which
        // an infinite bound would hold: (a - a)·b is a zero for finite operands and NaN
        // otherwise, so added to the bound it changes nothing or fails the test.
        double bound = (std::fabs(b) * rtol + atol) + (a - a) * b;
        bool same_infinity = (a == b) & (std::fabs(a) == INFINITY) & (rtol == rtol) & (atol == atol);
        return (std::fabs(a - b) <= bound) | same_infinity;
    }
    double operator()(double a, double b) const { return truth(close(a, b)); }
};

// The larger (smaller) of the two; a NaN operand is ignored, and on equal values
// (+0.0 against -0.0 included) the second operand wins. The chosen input is returned
// bit for bit.
struct Maximum {
    double operator()(double a, double b) const {
        double m = a > b ? a : b;
        m = a != a ? b : m;
        return b != b ? a : m;
    }
};
struct Minimum {
    double operator()(double a, double b) const {
        double m = a < b ? a : b;
        m = a != a ? b : m;
        return b != b ? a : m;
    }
};

// One-operand tests.
struct IsNan {
    double operator()(double v) const { return truth(v != v); }
};
struct IsInf {
    double operator()(double v) const { return truth(std::fabs(v) == INFINITY); }
};
struct IsFinite {
    double operator()(double v) const { return truth(std::fabs(v) < INFINITY); }
};

}  // namespace tvk
