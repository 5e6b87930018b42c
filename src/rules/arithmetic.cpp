#include "rules/arithmetic.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace tvk {

namespace {

// Whether a value of the written formula is as rounded in the normal range: NaN (it stays
// NaN on every path), an exact zero (`zero_exact`: one factor or both terms were zero),
// or a finite value of at least DBL_MIN. An underflow to zero or below DBL_MIN, and an
// overflow, are not.
bool in_range(double v, bool zero_exact) {
    double m = std::fabs(v);
    if (v != v) return true;
    if (m == 0.0) return zero_exact;
    return m >= DBL_MIN && m <= DBL_MAX;
}

// The written formula carried out with 15 exponent bits: no product, sum or d of doubles
// leaves that range, so the quotient is right to rounding however large, small or
// different the parts are (a scaling by powers of two, by contrast, flushes a part much
// smaller than the others).
static_assert(std::numeric_limits<long double>::max_exponent >= 16384 &&
                  std::numeric_limits<long double>::min_exponent <= -16381,
              "the wide-range complex division needs an extended exponent range");
ComplexValue wide_range_divide(double ar, double ai, double br, double bi) {
    long double r = br, i = bi;
    long double d = (r * r) + (i * i);
    return {double(((ar * r) + (ai * i)) / d), double(((ai * r) - (ar * i)) / d)};
}

}  // namespace

ComplexValue Divide::complex(double ar, double ai, double br, double bi) {
    double p1 = ar * br, p2 = ai * bi, p3 = ai * br, p4 = ar * bi;
    double d = (br * br) + (bi * bi);
    ComplexValue q{(p1 + p2) / d, (p3 - p4) / d};
    bool divisor_finite = std::isfinite(br) && std::isfinite(bi);
    bool divisor_zero = br == 0.0 && bi == 0.0;
    if (!divisor_finite) {
        // A finite dividend over an infinite divisor is a zero of the formula's signs.
        if ((std::isinf(br) || std::isinf(bi)) && std::isfinite(ar) && std::isfinite(ai)) {
            double c = std::copysign(std::isinf(br) ? 1.0 : 0.0, br), e = std::copysign(std::isinf(bi) ? 1.0 : 0.0, bi);
            return {0.0 * ((ar * c) + (ai * e)), 0.0 * ((ai * c) - (ar * e))};
        }
        return q;
    }
    // Everywhere the formula's values stay in range its bits stand; elsewhere (a finite
    // non-zero divisor) the same formula runs in the wider range.
    if (divisor_zero || !std::isfinite(ar) || !std::isfinite(ai)) return q;
    bool exact = in_range(p1, ar == 0.0 || br == 0.0) && in_range(p2, ai == 0.0 || bi == 0.0) &&
                 in_range(p3, ai == 0.0 || br == 0.0) && in_range(p4, ar == 0.0 || bi == 0.0) && in_range(d, false) &&
                 in_range(p1 + p2, true) && in_range(p3 - p4, true) && in_range(q.re, p1 + p2 == 0.0) &&
                 in_range(q.im, p3 - p4 == 0.0);
    if (exact) return q;
    return wide_range_divide(ar, ai, br, bi);
}

}  // namespace tvk
