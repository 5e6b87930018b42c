// Values with a proven bound on their error: the fast filter of every decision the small-matrix
// spectra take. Each operation runs in double-double, at unit scale (DD) or with an exponent
// carried beside the value (Scaled), and adds its own rounding to the bounds its operands
// carry, so that a sign is told exactly wherever the value stands beyond its bound; elsewhere
// the exact step (core/exact.h) tells it.
#pragma once
#include <cmath>

#include "core/double_double.h"
#include "core/numbers.h"
#include "core/scaled.h"
#include "linalg/grid.h"

namespace tvk::linalg {

// The bounds, with u = 2^-53 (the unit roundoff), each operation's relative to its result:
//  - SUM_ROUNDING: the accurate double-double sum (operator+: two two_sums, two fast_two_sums,
//    "AccurateDWPlusDW") is within 3u² + 13u³ of its result (Joldes, Muller, Popescu, "Tight and
//    rigorous error bounds for basic building blocks of double-word arithmetic", ACM TOMS 44,
//    2017): below 4u² = 2^-104.
//  - PRODUCT_ROUNDING: the product with fused multiply-adds drops x.lo·y.lo (below u² of
//    |x.hi·y.hi|), rounds the inner fused sum x.lo·y.hi + error of two_prod (below u·2u) and the
//    outer one (below u·3u), and its fast_two_sum is exact: 6u²(1 + 4u) < 2^-103 of the result.
//  - UNDERFLOW_LOSS: below the normal range the error-free transformations round too, each to
//    half a step of the subnormal grid (2^-1075), and an operation has fewer than 64 of them:
//    an absolute loss below 2^-1068.
//  - TOLD_APART: each bound is itself computed in doubles, from terms of one sign, so that each
//    of its roundings scales it by 1 ± u at most: after k of them it is at least the exact bound
//    times (1 − u)^k >= 1 − k·u (Higham, Accuracy and Stability of Numerical Algorithms, 2nd ed.,
//    Lemma 3.1). No bound here takes more than a few hundred (k·u < 2^-43), and its product by
//    TOLD_APART rounds once more: a sign is told only where the value stands beyond its bound by
//    2^-40 of it, which holds the exact bound with room to spare. Below the normal range a
//    bound's roundings are absolute, 2^-1075 each, which the UNDERFLOW_LOSS each operation adds
//    covers.
constexpr double SUM_ROUNDING = 0x1p-104, PRODUCT_ROUNDING = 0x1p-103, UNDERFLOW_LOSS = 0x1p-1068;
constexpr double TOLD_APART = 1.0 + 0x1p-40;

// ---- what the two arithmetics share, by overload ----------------------------------------------

inline double magnitude(const DD& x) { return std::fabs(x.hi) + std::fabs(x.lo); }
inline DD times(const DD& x, const DD& y) { return x * y; }
inline bool is_single(const DD& x) { return x.lo == 0.0; }  // exact products of two doubles
inline double underflow_loss(const DD&) { return UNDERFLOW_LOSS; }
inline bool is_exact(double bound) { return bound == 0.0; }

inline Scaled magnitude(const Scaled& x) { return {{std::fabs(x.m.hi) + std::fabs(x.m.lo), 0.0}, x.e}; }
inline bool is_single(const Scaled& x) { return x.m.lo == 0.0; }
inline Scaled underflow_loss(const Scaled&) { return scaled(0.0); }  // none: the exponent is carried
inline bool is_exact(const Scaled& bound) { return bound.m.hi == 0.0; }
inline Scaled operator*(double c, const Scaled& x) { return normalised(x.m * c, x.e); }
inline Scaled times(const Scaled& x, const Scaled& y) { return normalised(x.m * y.m, x.e + y.e); }
inline double times(double x, double y) { return x * y; }

// The magnitude type of each arithmetic's bounds.
template <class T>
using BoundOf = decltype(magnitude(T{}));

template <class T>
struct Bounded {
    T v{};
    BoundOf<T> e{};  // |v − exact| <= e
};

template <class T>
[[gnu::always_inline]] inline Bounded<T> operator-(const Bounded<T>& x) {
    return {-x.v, x.e};
}
template <class T>
[[gnu::always_inline]] inline Bounded<T> operator+(const Bounded<T>& x, const Bounded<T>& y) {
    const T s = x.v + y.v;
    return {s, x.e + y.e + SUM_ROUNDING * magnitude(s) + underflow_loss(s)};
}
template <class T>
[[gnu::always_inline]] inline Bounded<T> operator-(const Bounded<T>& x, const Bounded<T>& y) {
    return x + (-y);
}
// A product of two doubles is exact (two_prod), but for what it may lose below the range.
template <class T>
[[gnu::always_inline]] inline Bounded<T> operator*(const Bounded<T>& x, const Bounded<T>& y) {
    const T p = times(x.v, y.v);
    const double rounding = is_exact(x.e) && is_exact(y.e) && is_single(x.v) && is_single(y.v) ? 0.0 : PRODUCT_ROUNDING;
    const auto mx = magnitude(x.v), my = magnitude(y.v);
    return {p, times(mx, y.e) + times(my, x.e) + times(x.e, y.e) + rounding * magnitude(p) + underflow_loss(p)};
}

// The sign of the exact value: 1 or -1 where the value stands beyond its bound, else 0 (not
// told). An infinity or NaN (an overflow on the way) tells nothing. The value's magnitude is
// read no larger than it is: a normalised double-double has |lo| <= u·|hi|, so that |v| >=
// |hi|·(1 − u) >= (|hi| + |lo|)·(1 − 2u), and the sum |hi| + |lo| and the product by 1 − 2^-50
// round by u each: 4u < 2^-50. (With exponents carried, the high parts alone are compared,
// within u of the values, which TOLD_APART's margin holds.)
inline int sign_of(const Bounded<DD>& x) {
    if (!std::isfinite(x.v.hi) || !(std::fabs(x.v.hi) * (1.0 - 0x1p-50) > x.e * TOLD_APART)) return 0;
    return x.v.hi > 0.0 ? 1 : -1;
}
inline int sign_of(const Bounded<Scaled>& x) {
    const Scaled bound = TOLD_APART * x.e;
    if (!std::isfinite(x.v.m.hi) || !std::isfinite(bound.m.hi) || x.v.m.hi == 0.0) return 0;
    const Scaled size = (1.0 - 0x1p-50) * magnitude(x.v);
    const bool beyond = bound.m.hi == 0.0 || size.e > bound.e || (size.e == bound.e && size.m.hi > bound.m.hi);
    return !beyond ? 0 : x.v.m.hi > 0.0 ? 1 : -1;
}

// The fast path's arithmetic: a double-double value and the magnitude of the terms it sums
// (the same formula on the operands' magnitudes, every sign positive). Each operation is within
// 2^-103 of the magnitudes it combines: add_loose within 3u² of |x| + |y| (its two roundings of
// the low parts, each within u of a sum below u·(|x| + |y|)), a product within 6u² as above. So
// an expression of k operations is within k·2^-103·(1 + 2^-103)^k of its magnitude, by induction
// on the expression: `bounded` takes 64 operations, more than any coefficient has. Besides, each operation
// may lose UNDERFLOW_LOSS below the range, and the entries at unit scale are rounded there by at
// most 2^-1075 each: with entries below 2, a coefficient (at most 36 products of at most six
// entries) moves by less than 2^13·2^-1075 for that rounding. 256·UNDERFLOW_LOSS covers both.
struct Swift {
    DD v;
    double m = 0.0;
};
inline Swift operator-(const Swift& x) { return {-x.v, x.m}; }
inline Swift operator+(const Swift& x, const Swift& y) { return {add_loose(x.v, y.v), x.m + y.m}; }
inline Swift operator-(const Swift& x, const Swift& y) { return {add_loose(x.v, -y.v), x.m + y.m}; }
inline Swift operator*(const Swift& x, const Swift& y) { return {x.v * y.v, x.m * y.m}; }
constexpr double SWIFT_ROUNDING = 64 * PRODUCT_ROUNDING;
inline Bounded<DD> bounded(const Swift& x) { return {x.v, SWIFT_ROUNDING * x.m + 256 * UNDERFLOW_LOSS}; }
// An entry at unit scale, where only the values are kept: a product or a sum of two entries is
// two_prod's or two_sum's, exact (below the range, within the UNDERFLOW_LOSS above), and a
// product by a Swift value is DD·double. Each gives the value and the magnitude the same
// operation on entries taken as Swift ({v, 0.0}, |v|) gives: the terms it drops are products
// of a zero low part, zeros. So the bound above holds as it stands, at fewer operations.
struct SwiftEntry {
    double v;
};
inline Swift operator*(SwiftEntry x, SwiftEntry y) { return {two_prod(x.v, y.v), std::fabs(x.v) * std::fabs(y.v)}; }
inline Swift operator+(SwiftEntry x, SwiftEntry y) { return {two_sum(x.v, y.v), std::fabs(x.v) + std::fabs(y.v)}; }
inline Swift operator*(const Swift& x, SwiftEntry y) { return {x.v * y.v, x.m * std::fabs(y.v)}; }
inline Swift operator*(SwiftEntry x, const Swift& y) { return {y.v * x.v, std::fabs(x.v) * y.m}; }
inline Swift operator+(const Swift& x, SwiftEntry y) { return x + Swift{{y.v, 0.0}, std::fabs(y.v)}; }

// The same with exponents carried, for coefficients that unit scale cannot hold: each
// operation of Scaled is within 2^-103 of the magnitudes it combines too (a term it drops lies
// below 2^-116 of the other), and none leaves the range.
struct SwiftCarried {
    Scaled v, m;
};
inline SwiftCarried operator-(const SwiftCarried& x) { return {-x.v, x.m}; }
inline SwiftCarried operator+(const SwiftCarried& x, const SwiftCarried& y) { return {x.v + y.v, x.m + y.m}; }
inline SwiftCarried operator-(const SwiftCarried& x, const SwiftCarried& y) { return {x.v - y.v, x.m + y.m}; }
inline SwiftCarried operator*(const SwiftCarried& x, const SwiftCarried& y) { return {x.v * y.v, x.m * y.m}; }
inline Bounded<Scaled> bounded(const SwiftCarried& x) { return {x.v, SWIFT_ROUNDING * x.m}; }

// ---- a closed form's value, rounded where its bound settles it -------------------------------

// sqrt (double_double.h) of a normalised x = xh + xl: s = RN(√xh) is within u·√xh, the
// remainder xh − s² exact (one fma), and the correction ((xh − s²) + xl)/(2s) rounded twice.
// Against √x − s = (x − s²)/(√x + s) the unrounded correction is off by (√x − s)²/(2s), below
// (1.5u)²/2·√x (|√x − s| <= 1.5u·√x, xl within u·xh); each rounding moves a correction below
// 1.5u·√x by u of it: in all within 4.2u² < 2^-103 of √x, besides half the relative error x
// carries.
constexpr double SQRT_ROUNDING = 0x1p-103;

// The double x nearest a value known within `error` of v, a normalised double-double at the
// unit scale 2^scale: where every value within the bound rounds to v.hi's double and that is
// normal at both scales (their grids agree there), else false. (half_above − lo) rounds by u of
// itself, which TOLD_APART covers.
inline bool rounds_within(const DD& v, double error, int scale, double& x) {
    const double w = v.hi;
    x = times_power_of_two(w, scale);
    if (!(std::fabs(w) >= 0x1p-1021 && std::fabs(x) >= 0x1p-1022 && std::fabs(x) <= DBL_MAX)) return false;
    const HalfGaps half = half_gaps(w);
    const double margin = error * TOLD_APART;
    return half.above - v.lo > margin && half.below + v.lo > margin;
}

// A bounded value with exponents carried, read at the scale 2^k in double-double: x·2^-k (an
// infinity or zero where that leaves the range) and its bound read no smaller. Below the range
// each of the value's two parts rounds to the subnormal grid, within 2^-1075 each: 2^-1074 in
// all, below the 2·UNDERFLOW_LOSS added.
inline Bounded<DD> read_at(const Bounded<Scaled>& x, int k) {
    return {at_scale(x.v, k), read_at(x.e, k, Reading::Above) + 2 * UNDERFLOW_LOSS};
}

// An exact value (a double, or a double-double taken as exact) with no bound.
template <class T>
Bounded<T> exactly(const T& v) {
    return {v, BoundOf<T>{}};
}

}  // namespace tvk::linalg
