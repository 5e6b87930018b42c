// The comparison rules, shared by every group that compares elements. Each gives exactly
// 1.0 or +0.0 (never -0.0) through a comparison mask, so the element loops vectorise
// and give the same bits in every lane width.
//
// == and != use an absolute tolerance. Two equal infinities are equal (their
// difference alone would be NaN); a NaN is never equal, and != with a NaN is 0.0 too,
// so != is not the negation of == there.
#pragma once
#include <cmath>

#include "core/record.h"

namespace tvk {

inline double truth(bool c) { return c ? 1.0 : 0.0; }

struct Less {
    double operator()(double a, double b) const { return truth(a < b); }
};
struct LessEqual {
    double operator()(double a, double b) const { return truth(a <= b); }
};
struct Greater {
    double operator()(double a, double b) const { return truth(a > b); }
};
struct GreaterEqual {
    double operator()(double a, double b) const { return truth(a >= b); }
};
struct Equal {
    double operator()(double a, double b) const { return truth((std::fabs(a - b) < EQUAL_TOLERANCE) | (a == b)); }
};
struct NotEqual {
    double operator()(double a, double b) const { return truth(std::fabs(a - b) >= EQUAL_TOLERANCE); }
};

}  // namespace tvk
