// Roots of the characteristic polynomial of a 3x3 matrix (or of AᵀA), carried in
// double-double so that its coefficients are exact for matrices of short-mantissa entries
// and within about 2^-100 of exact otherwise. Whether the roots are real, and which of them
// repeat, is read from the polynomial's signs at its critical points; each simple root is
// the closed form's value polished by Newton steps on the polynomial.
#pragma once
#include <algorithm>
#include <cmath>

#include "core/double_double.h"
#include "linalg/small_matrix.h"

// Inline, so that the callers' copies for the CPU's level (core/cpu_level.h) take them in with
// their fused multiply-adds.
namespace tvk::linalg {

// Rounding of one double-double step, with room: the unit of every error bound below.
constexpr double DD_ROUNDING = 0x1p-102;

// ---- the thresholds of the roots, and the rounding bounds they come from -----------------------

// A root is settled where p's error bound over its slope moves it by at most a quarter of an ulp
// (2^-54) of its unit: the largest root, or with `own` itself down to 2^-42 of the largest (so
// within 2^-96 of the largest there, below anything else's reach).
constexpr double QUARTER_ULP = 0x1p-54, OWN_UNIT_FLOOR = 0x1p-42;
// Newton steps stop where the next step (p''/2p' times this one's square) is below 2^-64 of the
// root, 2^-80 absolutely (the vectors use the low part), and this step's own rounding (2^-52 of
// it) is within 2^-64 of the root: the step at most 2^-12 of the root.
constexpr double NEXT_STEP = 0x1p-64, NEXT_STEP_ABSOLUTE = 0x1p-80, STEP_OF_ROOT = 0x1p-12;
// Starting values apart by more than 2^-16 of the largest are each within 2^-34 of their root's
// slope from the others (the closed form's error is 2^-50 or so of the largest): one step each.
constexpr double APART = 0x1p-16;
// A smallest root below 2^-8 of the largest starts from the product of the roots over the other
// two (det over their product), where that agrees with the closed form's to 2^-20: the closed
// form keeps only the largest root's absolute accuracy there.
constexpr double SMALL_ROOT = 0x1p-8, VIETA_AGREES = 0x1p-20;
// Within 2^-8·√D of a critical point, a starting value comes from p(k + d) ≈ p(k) ± √D·d².
constexpr double NEAR_CRITICAL = 0x1p-8;
// The critical points are within a few ulps (2^-50) of themselves.
constexpr double CRITICAL_POINT_ERROR = 0x1p-50;
// p'(x) in doubles loses all but 2^-24 of its terms' magnitude here: inside a cluster, where it
// is taken in double-double.
constexpr double SLOPE_CANCELS = 0x1p-24;
// |p''(x)| = |6x − 2t| is taken with room for its rounding: 2^-50 of the trace.
constexpr double CURVATURE_ROUNDING = 0x1p-50;

// x³ − t·x² + c1·x − c0, with bounds on the errors of its coefficients; a complex pair whose
// imaginary part is below `tiny` counts as a double root.
struct Cubic {
    DD t, c1, c0;
    double et = 0.0, ec1 = 0.0, ec0 = 0.0, tiny = 0.0;

    DD at(double x) const {  // p(x), within DD_ROUNDING of Horner's magnitudes (`bound`)
        // each step's low part carried unnormalised into the next product (it stays within an
        // ulp or so of the high part, which is all the product needs)
        DD s = two_sum(x, -t.hi);
        DD q = two_prod(s.hi, x), u = two_sum(q.hi, c1.hi);
        double lo = std::fma(s.lo - t.lo, x, q.lo) + (u.lo + c1.lo);
        q = two_prod(u.hi, x), u = two_sum(q.hi, -c0.hi);
        return two_sum(u.hi, std::fma(lo, x, q.lo) + (u.lo - c0.lo));
    }
    // on the error of at(x) and of the coefficients there
    double bound(double x) const {
        double ax = std::fabs(x);
        double horner = ((ax + std::fabs(t.hi)) * ax + std::fabs(c1.hi)) * ax + std::fabs(c0.hi);
        return DD_ROUNDING * horner + (et * ax + ec1) * ax + ec0;
    }
    // p'(x), plainly where that does not cancel, else in double-double (inside a cluster of
    // roots)
    double slope(double x) const {
        double d = (x * 3.0 - (t.hi + t.hi)) * x + c1.hi;
        if (std::fabs(d) > SLOPE_CANCELS * ((std::fabs(x) * 3.0 + std::fabs(t.hi + t.hi)) * std::fabs(x) + std::fabs(c1.hi)))
            return d;
        return value((two_prod(x, 3.0) - t - t) * x + c1);
    }
    // |p''(x)|, with room for its rounding
    double curvature(double x) const { return std::fabs(x * 6.0 - (t.hi + t.hi)) + CURVATURE_ROUNDING * std::fabs(t.hi); }
    // How far the exact root may lie from r: where p's value there and its error bound are
    // first covered by the slope's, the curvature's or the cubic term's reach (p''' = 6); a
    // double root at a critical point has no slope, a triple one no curvature.
    double reach(DD r) const {
        double d = slope(r.hi), off = std::fabs(value(at(r.hi)) + d * r.lo) + bound(r.hi);
        if (!(off > 0.0)) return 0.0;
        return std::min({off / std::fabs(d), std::sqrt(2 * off / curvature(r.hi)), std::cbrt(off)});
    }
};

// The characteristic polynomial of a 3x3 matrix: every product exact (two_prod), the minors
// and sums in double-double; bounds from the magnitudes of the terms.
inline Cubic characteristic(const double (&a)[3][3]) {
    Cubic p;
    p.t = two_sum(a[0][0], a[1][1]) + a[2][2];
    p.et = DD_ROUNDING * ((std::fabs(a[0][0]) + std::fabs(a[1][1])) + std::fabs(a[2][2]));
    DD m01 = cross_dd(a[0][0], a[1][1], a[0][1], a[1][0]), m02 = cross_dd(a[0][0], a[2][2], a[0][2], a[2][0]);
    DD m12 = cross_dd(a[1][1], a[2][2], a[1][2], a[2][1]);
    p.c1 = add_loose(add_loose(m01, m02), m12);
    // A minor of exact products is within a few 2^-106 of itself, and each sum within as
    // much of its terms: the bounds scale with the minors, not with the products.
    p.ec1 = 2 * DD_ROUNDING * ((std::fabs(m01.hi) + std::fabs(m02.hi)) + std::fabs(m12.hi));
    DD n1 = cross_dd(a[1][0], a[2][2], a[1][2], a[2][0]), n2 = cross_dd(a[1][0], a[2][1], a[1][1], a[2][0]);
    DD x0 = m12 * a[0][0], x1 = n1 * a[0][1], x2 = n2 * a[0][2];
    p.c0 = add_loose(add_loose(x0, -x1), x2);
    p.ec0 = 2 * DD_ROUNDING * ((std::fabs(x0.hi) + std::fabs(x1.hi)) + std::fabs(x2.hi));
    return p;
}

// The sign of p(x) = det(x·I − A) for a double x, exactly: each of the determinant's six
// products of three entries (a diagonal one, x − a_ii, as two doubles) expanded by two_prod into
// exact terms, and their sum grown as a nonoverlapping expansion (each two_sum exact, zeros
// dropped), whose largest component has the sum's sign. What p's rounding cannot tell: on which
// side of zero it lies between two roots closer than its reach. Terms below 2^-1022 round.
inline int exact_sign(const double (&a)[3][3], double x) {
    double e[3][3][2];
    int parts[3][3];
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) {
            DD d = i == j ? two_sum(x, -a[i][i]) : DD{-a[i][j], 0.0};
            e[i][j][0] = d.hi, e[i][j][1] = d.lo, parts[i][j] = d.lo != 0.0 ? 2 : 1;
        }
    double h[256];  // nonoverlapping: at most a few dozen components
    int n = 0;
    auto grow = [&](double b) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            DD s = two_sum(b, h[i]);
            b = s.hi;
            if (s.lo != 0.0) h[k++] = s.lo;
        }
        if (b != 0.0) h[k++] = b;
        n = k;
    };
    static constexpr int PERMUTATIONS[6][4] = {{0, 1, 2, 1}, {1, 2, 0, 1}, {2, 0, 1, 1}, {0, 2, 1, -1}, {2, 1, 0, -1}, {1, 0, 2, -1}};
    for (const auto& [p0, p1, p2, sign] : PERMUTATIONS)
        for (int c0 = 0; c0 < parts[0][p0]; ++c0)
            for (int c1 = 0; c1 < parts[1][p1]; ++c1)
                for (int c2 = 0; c2 < parts[2][p2]; ++c2) {
                    DD xy = two_prod(e[0][p0][c0], e[1][p1][c1]);
                    for (double part : {xy.hi, xy.lo}) {
                        DD t = two_prod(part, e[2][p2][c2]);
                        grow(sign * t.hi), grow(sign * t.lo);
                    }
                }
    return n == 0 ? 0 : h[n - 1] > 0.0 ? 1 : -1;
}

// The characteristic polynomial of A − s·I with its diagonal a_ii − s carried whole in
// double-double (where it is not a double): the products with it round at about 2^-105 of
// themselves, which the bounds take in, as they take the terms' magnitudes; those are of the
// shifted matrix, small where s lies in a cluster of the spectrum.
inline Cubic shifted_characteristic(const double (&a)[3][3], double s) {
    DD d[3] = {two_sum(a[0][0], -s), two_sum(a[1][1], -s), two_sum(a[2][2], -s)};
    Cubic p;
    p.t = add_loose(d[0] + d[1], d[2]);
    p.et = 2 * DD_ROUNDING * ((std::fabs(d[0].hi) + std::fabs(d[1].hi)) + std::fabs(d[2].hi));
    auto diagonal_minor = [&](size_t i, size_t j) { return d[i] * d[j] - two_prod(a[i][j], a[j][i]); };
    DD m01 = diagonal_minor(0, 1), m02 = diagonal_minor(0, 2), m12 = diagonal_minor(1, 2);
    p.c1 = add_loose(add_loose(m01, m02), m12);
    double products = std::fabs(d[0].hi * d[1].hi) + std::fabs(d[0].hi * d[2].hi) + std::fabs(d[1].hi * d[2].hi);
    p.ec1 = 2 * DD_ROUNDING * ((std::fabs(m01.hi) + std::fabs(m02.hi)) + std::fabs(m12.hi) + products);
    DD n1 = d[2] * a[1][0] - two_prod(a[1][2], a[2][0]), n2 = two_prod(a[1][0], a[2][1]) - d[1] * a[2][0];
    DD x0 = m12 * d[0], x1 = n1 * a[0][1], x2 = n2 * a[0][2];
    p.c0 = add_loose(add_loose(x0, -x1), x2);
    double terms = std::fabs(d[0].hi) * (std::fabs(d[1].hi * d[2].hi) + std::fabs(a[1][2] * a[2][1])) +
                   std::fabs(a[0][1]) * (std::fabs(d[2].hi * a[1][0]) + std::fabs(a[1][2] * a[2][0])) +
                   std::fabs(a[0][2]) * (std::fabs(a[1][0] * a[2][1]) + std::fabs(d[1].hi * a[2][0]));
    p.ec0 = 4 * DD_ROUNDING * ((std::fabs(x0.hi) + std::fabs(x1.hi)) + std::fabs(x2.hi) + terms);
    return p;
}

// ---- coefficients with exponents of their own ----------------------------------------------

// The coefficients of x³ − t·x² + c1·x − c0 and bounds on their errors, each with an exponent of
// its own: the polynomial of a matrix whose entries span more than the unit scale keeps, where
// products of small entries underflow and a small root's digits go with them.
struct WideCubic {
    Wide t, c1, c0, et, ec1, ec0;
};

// The characteristic polynomial from the stored entries, every product exact and the sums in
// double-double, as `characteristic` forms it at unit scale.
inline WideCubic characteristic_wide(const double (&a)[3][3]) {
    WideCubic p;
    p.t = wide(a[0][0]) + wide(a[1][1]) + wide(a[2][2]);
    p.et = wide(DD_ROUNDING) * (fabs(wide(a[0][0])) + fabs(wide(a[1][1])) + fabs(wide(a[2][2])));
    Wide m01 = cross_wide(a[0][0], a[1][1], a[0][1], a[1][0]), m02 = cross_wide(a[0][0], a[2][2], a[0][2], a[2][0]);
    Wide m12 = cross_wide(a[1][1], a[2][2], a[1][2], a[2][1]);
    p.c1 = m01 + m02 + m12;
    p.ec1 = wide(2 * DD_ROUNDING) * (fabs(m01) + fabs(m02) + fabs(m12));
    Wide n1 = cross_wide(a[1][0], a[2][2], a[1][2], a[2][0]), n2 = cross_wide(a[1][0], a[2][1], a[1][1], a[2][0]);
    Wide x0 = m12 * wide(a[0][0]), x1 = n1 * wide(a[0][1]), x2 = n2 * wide(a[0][2]);
    p.c0 = x0 - x1 + x2;
    p.ec0 = wide(2 * DD_ROUNDING) * (fabs(x0) + fabs(x1) + fabs(x2));
    return p;
}

// The exponent f of a frame in which every root is below 1 and the largest above 1/12: twice
// the largest of |t|, |c1|^(1/2), |c0|^(1/3) bounds the roots (Fujiwara), and roots all below a
// sixth of that bound would make each of the three smaller than it is.
inline long root_frame(const WideCubic& p) {
    auto down = [](long e, long k) { return e >= 0 ? e / k : -((-e + k - 1) / k); };
    return std::max({exponent(p.t), down(exponent(p.c1), 2), down(exponent(p.c0), 3)}) + 2;
}

// What a coefficient of the frame may lose where it leaves only a subnormal or zero there: roots
// below 2^-300 of the frame, which this reach could move, are taken from the wide coefficients
// (`SMALL_IN_FRAME`).
constexpr double FLUSHED = 0x1p-1000;

// The polynomial of the roots divided by 2^f.
inline Cubic in_frame(const WideCubic& p, long f) {
    Cubic q;
    q.t = at_scale(p.t, f), q.c1 = at_scale(p.c1, 2 * f), q.c0 = at_scale(p.c0, 3 * f);
    q.et = value(at_scale(p.et, f)) + FLUSHED;
    q.ec1 = value(at_scale(p.ec1, 2 * f)) + FLUSHED;
    q.ec0 = value(at_scale(p.ec0, 3 * f)) + FLUSHED;
    return q;
}

// Roots below this share of the frame's largest take their digits from Vieta's relations on the
// wide coefficients: their cubes, and their squares times the trace, would underflow in the frame.
constexpr long SMALL_IN_FRAME = 300;

// The two roots of smaller magnitude of the polynomial whose largest is w[big], where the frame
// leaves them too small: the smallest as c0 / (the product of the others) where only it is so;
// both as the roots of x² − s·x + P, P = c0/λ, s = (c1 − P)/λ, where both are (λ the largest).
// False where that pair is complex beyond rounding, unless `real`.
inline bool small_roots(const WideCubic& p, bool real, Wide* w) {
    size_t big = 0;
    for (size_t i = 1; i < 3; ++i)
        if (exponent(w[i]) > exponent(w[big])) big = i;
    size_t i = big == 0 ? 1 : 0, j = big == 2 ? 1 : 2;
    if (exponent(w[j]) > exponent(w[i])) std::swap(i, j);
    long floor = exponent(w[big]) - SMALL_IN_FRAME;
    if (exponent(w[i]) >= floor) {
        if (exponent(w[j]) < floor) w[j] = p.c0 / (w[big] * w[i]);
        return true;
    }
    Wide l = w[big], P = p.c0 / l, s = (p.c1 - P) / l;
    Wide disc = s * s - times_power(P, 2);
    Wide eP = p.ec0 / fabs(l), es = (p.ec1 + eP) / fabs(l);
    Wide rounding = wide(8 * DD_ROUNDING) * (s * s + times_power(fabs(P), 2)) + times_power(fabs(s) * es, 1) +
                    times_power(eP, 2);
    if (!magnitude_above(disc, rounding) || (disc.m.hi < 0.0 && real)) {
        w[i] = w[j] = times_power(s, -1);
        return true;
    }
    if (disc.m.hi < 0.0) return false;
    Wide root = sqrt(disc), x = times_power(s.m.hi >= 0.0 ? s + root : s - root, -1);
    w[i] = x, w[j] = is_zero(x) ? x : P / x;
    return true;
}

namespace detail {

inline constexpr double TWO_THIRDS_PI = 2.0943951023931953;
inline constexpr double FOUR_THIRDS_PI = 4.1887902047863905;

// x / 3 in double-double: the remainder of the rounded quotient is exact.
inline DD third(DD x) {
    double q = x.hi / 3.0;
    return fast_two_sum(q, (std::fma(-3.0, q, x.hi) + x.lo) / 3.0);
}

// Newton steps on p from x toward the root in (lo, hi), where p is monotone. A step that
// leaves the bracket halves it instead; the signs met narrow it. Stops where the next step
// would move the root by less than 2^-64 of itself (and 2^-80 absolutely: the vectors use the
// low part), returning the last step's result unrounded, and the slope there in d.
inline DD polish(const Cubic& p, double x, double lo, double hi, double& d) {
    d = 0.0;
    for (int i = 0; i < 128; ++i) {
        DD v = p.at(x);
        d = p.slope(x);
        if (v.hi == 0.0) return {x, 0.0};
        double inverse = 1.0 / d, step = v.hi * inverse;
        double next = x - step;
        if (next == x) return two_sum(x, -step);
        // p rises through the root where its slope is positive
        if ((d > 0.0) == (v.hi < 0.0)) lo = std::max(lo, x);
        else hi = std::min(hi, x);
        if (!(next > lo && next < hi)) {
            // no double left between the bracket's ends: the step's own sum is the root
            double mid = lo + (hi - lo) * 0.5;
            if (mid == lo || mid == hi) return next >= lo && next <= hi ? two_sum(x, -step) : DD{x, 0.0};
            x = mid;
            continue;
        }
        // the next step's size: p'' / 2p' times this one's square, p'' taken anywhere
        // within the step (p''' = 6)
        double settle = (p.curvature(x) + 6 * std::fabs(step)) * std::fabs(0.5 * inverse) * (step * step);
        // and the step's own rounding (2^-52 of it) within 2^-64 of the root: a step far longer
        // than the root it lands on (toward a root near zero) leaves only the bits they share
        if (settle <= NEXT_STEP * std::fabs(next) && settle <= NEXT_STEP_ABSOLUTE && std::fabs(step) <= STEP_OF_ROOT * std::fabs(next))
            return two_sum(x, -step);
        x = next;
    }
    return {x, 0.0};
}

// Whether the root at x, where p has slope d, is within a quarter of an ulp of the largest root
// (of itself, with `own`, or within 2^-96 of the largest), by p's error bound over its slope.
inline bool settled_at(const Cubic& p, double x, double d, double largest, bool own) {
    double unit = own ? std::max(std::fabs(x), OWN_UNIT_FLOOR * largest) : largest;
    return p.bound(x) <= QUARTER_ULP * unit * std::fabs(d);
}

// Three real roots whose starting values lie apart by more than 2^-16 of the largest: one
// Newton step each, the slope from the other starting values (within 2^-34 of it there), the
// smallest in magnitude, where it is below 2^-8 of the largest, started from the product of
// the roots over the other two (within a few ulps of it, where the closed form's may keep only
// the largest root's absolute accuracy). False where a step would leave more than 2^-64 of
// the root (and 2^-80: the vectors use the low part) for another, or the roots are not so
// apart.
inline bool apart_roots(const Cubic& p, const double* start, DD* r, bool* settled, bool own) {
    double x[3] = {start[0], start[1], start[2]};
    double largest = std::max(std::fabs(x[0]), std::fabs(x[2]));
    if (!(x[0] - x[1] > APART * largest && x[1] - x[2] > APART * largest)) return false;
    size_t small = std::fabs(x[1]) < std::fabs(x[2]) ? 1 : 2;
    if (std::fabs(x[0]) < std::fabs(x[small])) small = 0;
    size_t a = small == 0 ? 1 : 0, b = small == 2 ? 1 : 2;
    if (std::fabs(x[small]) < SMALL_ROOT * largest) {
        double vieta = value(p.c0) / (x[a] * x[b]);
        if (std::fabs(vieta - x[small]) < VIETA_AGREES * largest) x[small] = vieta;
    }
    for (size_t i = 0; i < 3; ++i) {
        double g = x[i] - x[(i + 1) % 3], h = x[i] - x[(i + 2) % 3], d = g * h;
        double step = p.at(x[i]).hi / d;
        // the next step's size: p'' / 2p' times this one's square, p'' = 2(g + h) within the step
        double settle = (std::fabs(g + h) + 3 * std::fabs(step)) / std::fabs(d) * (step * step);
        if (!(settle <= NEXT_STEP * std::fabs(x[i]) && settle <= NEXT_STEP_ABSOLUTE)) return false;
        r[i] = two_sum(x[i], -step);
        settled[i] = settled_at(p, r[i].hi, d, largest, own);
    }
    return true;
}

}  // namespace detail

// The closed form's roots of x³ − tr·x² + c1·x − dt, largest first, by the trigonometric
// solution of the depressed cubic; false where its discriminant calls them complex (never with
// `real`, which clamps). As starting values (`start`), the two lower roots come from the sine
// and cosine of the top one's angle, a cosine fewer.
inline bool closed_roots(double tr, double c1, double dt, double* w, bool real, bool start = false) {
    // as starting values, products by 1/3 and 1/27 in place of the divisions (a rounding apart)
    constexpr double THIRD = 1.0 / 3, TWENTY_SEVENTH = 1.0 / 27;
    double p = start ? c1 - (tr * tr) * THIRD : c1 - (tr * tr) / 3;
    double q = start ? ((c1 * tr) * THIRD - ((tr * tr + tr * tr) * tr) * TWENTY_SEVENTH) - dt
                     : ((c1 * tr) / 3 - ((tr * tr + tr * tr) * tr) / 27) - dt;
    double terms = (std::fabs(p) * p * p) / 27 + (q * q) * 0.25;
    if (!real && (p * p * p) / 27 + (q * q) * 0.25 > 1e-10 * terms + 1e-26) return false;
    // A non-negative p passing the test means three (nearly) equal roots: M is 0 there,
    // where the square root of a negative number would give NaN.
    double M = p > 0.0 ? 0.0 : std::sqrt(start ? p * -THIRD : p / (-3.0));
    double M3 = (M * M) * M;
    double den = M3 + M3;
    // 0/0 at a triple root: any angle gives the same roots tr/3.
    double L = (q == 0.0 && den == 0.0) ? 0.0 : -q / den;
    if (-1.0 > L) L = -1.0;
    if (1.0 < L) L = 1.0;
    double m2 = M + M;
    if (start) {  // cos(φ ∓ 2π/3) = −cos(φ)/2 ± sin(φ)·√3/2
        double phi = std::acos(L) * THIRD, shift = tr * -THIRD;
        double c = std::cos(phi), s = std::sin(phi) * 0.8660254037844386;
        w[0] = c * m2 - shift;
        w[1] = (s - c * 0.5) * m2 - shift;
        w[2] = (-s - c * 0.5) * m2 - shift;
        return true;
    }
    double phi = std::acos(L) / 3;
    double shift = tr / (-3.0);
    w[0] = std::cos(phi) * m2 - shift;
    w[1] = std::cos(phi - detail::TWO_THIRDS_PI) * m2 - shift;
    w[2] = std::cos(phi - detail::FOUR_THIRDS_PI) * m2 - shift;
    return true;
}

namespace detail {

// The roots of p at its critical points k (roots of p', (t ± √D)/3 with D = t² − 3·c1) apart by
// more than D's rounding: the brackets they make, and how each root is found in its own.
struct AtCriticalPoints {
    const Cubic& p;
    const double* start;
    bool own;
    DD* r;
    bool* settled;
    DD D;
    double s, kp, km, limit, near;
    double lo[3], hi[3], slope[3] = {0.0, 0.0, 0.0};

    AtCriticalPoints(const Cubic& p, const double* start, bool own, DD* r, bool* settled, DD D)
        : p(p), start(start), own(own), r(r), settled(settled), D(D) {
        // each within a few ulps: the one of larger magnitude from the sum that does not
        // cancel, the other from their product c1/3
        s = std::sqrt(D.hi);
        double big = (p.t.hi >= 0.0 ? p.t.hi + s : p.t.hi - s) / 3.0, other = p.c1.hi / (big * 3.0);
        kp = std::max(big, other), km = std::min(big, other);
        limit = 1.0 + std::fabs(p.t.hi) + std::fabs(p.c1.hi) + std::fabs(p.c0.hi);  // beyond every root (Cauchy)
        near = NEAR_CRITICAL * s;
        double l[3] = {kp, km, -limit}, h[3] = {limit, kp, km};
        std::copy(l, l + 3, lo), std::copy(h, h + 3, hi);
    }

    // Whether each root is settled (`settled_at`); a double root is not.
    bool settle() {
        double largest = std::max(std::fabs(r[0].hi), std::fabs(r[2].hi));
        for (size_t i = 0; i < 3; ++i) settled[i] = settled_at(p, r[i].hi, slope[i], largest, own);
        return true;
    }

    // Each root polished in its bracket, the smallest in magnitude started from the product of
    // the roots over the other two: within a few ulps of it, where the closed form's may keep
    // only the largest root's absolute accuracy.
    bool three(const double* x0) {
        double x[3] = {x0[0], x0[1], x0[2]};
        size_t small = 0;
        for (size_t i = 1; i < 3; ++i)
            if (std::fabs(x[i]) < std::fabs(x[small])) small = i;
        size_t a = small == 0 ? 1 : 0, b = small == 2 ? 1 : 2;
        double vieta = value(p.c0) / (x[a] * x[b]);
        if (vieta > lo[small] && vieta < hi[small]) x[small] = vieta;
        for (size_t i = 0; i < 3; ++i) r[i] = polish(p, x[i], lo[i], hi[i], slope[i]);
        return settle();
    }

    // Real roots whose starting values lie well inside brackets not in a tight cluster.
    bool starts_inside() const {
        return s > APART * std::fabs(p.t.hi) && start[0] > kp + near && start[1] > km + near && start[1] < kp - near &&
               start[2] < km - near;
    }

    // A starting value beyond the critical point k (side +1 or −1) whose value is p(k): the
    // closed form's inside its bracket, except near k, where p(k + d) ≈ p(k) ± √D·d² gives the
    // root better.
    double beyond(double k, int side, double d, double closed) const {
        bool inside = side > 0 ? closed > k : closed < k;
        return d < near || !inside ? k + side * d : closed;
    }

    // A double root at a critical point whose value is within its rounding: where that value
    // still has the sign of two real roots, they lie about √(|p(k)|/√D) on either side, where
    // Newton steps find them (the cubic term moves them in a tight cluster); else the point
    // itself, to double-double.
    void pair(bool upper, double d, bool real_side, double below, double above, size_t i) {
        double k = upper ? kp : km;
        if (!real_side || d == 0.0) {
            DD sd = sqrt(D);
            DD b = third(p.t.hi >= 0.0 ? p.t + sd : p.t - sd), o = p.c1 / (b * 3.0);
            r[i] = r[i + 1] = (b.hi >= o.hi) == upper ? b : o;
            return;
        }
        r[i] = polish(p, k + d, k, above, slope[i]);
        r[i + 1] = polish(p, k - d, below, k, slope[i + 1]);
    }

    // The roots from p's values at the critical points, each within its bound of the value
    // there; the extremum itself lies above a maximum's computed value by at most about s·δ²
    // (δ the point's error, CRITICAL_POINT_ERROR), and below a minimum's likewise. False where
    // those values tell a complex pair apart (unless `real`).
    bool from_values(bool real) {
        DD vmax = p.at(km), vmin = p.at(kp);
        auto off = [&](double k) {
            double d = CRITICAL_POINT_ERROR * (std::fabs(k) + s);
            return 2 * s * d * d;
        };
        double emax = p.bound(km), emin = p.bound(kp);
        double pair_off = p.tiny * p.tiny * s;  // p(k) of a pair k ± i·tiny: about √D·tiny²
        if (!real && (vmax.hi < -(emax + off(km) + pair_off) || vmin.hi > emin + off(kp) + pair_off)) return false;
        bool max_above = vmax.hi > emax, min_below = vmin.hi < -emin;
        if (!max_above && !min_below) {  // a triple root within rounding
            r[0] = r[1] = r[2] = third(p.t);
            return true;
        }
        double dmin = std::sqrt(std::fabs(vmin.hi) / s), dmax = std::sqrt(std::fabs(vmax.hi) / s);
        if (max_above && min_below) {
            double x[3] = {beyond(kp, 1, dmin, start[0]), 0.0, beyond(km, -1, dmax, start[2])};
            x[1] = std::min(dmin, dmax) < near || !(start[1] > km && start[1] < kp) ? (dmin < dmax ? kp - dmin : km + dmax)
                                                                                      : start[1];
            return three(x);
        }
        if (max_above) {  // a double root at the minimum's point, and one below the maximum's
            pair(true, dmin, vmin.hi < 0.0, km, limit, 0);
            r[2] = polish(p, beyond(km, -1, dmax, start[2]), -limit, km, slope[2]);
            return settle();
        }
        r[0] = polish(p, beyond(kp, 1, dmin, start[0]), kp, limit, slope[0]);
        pair(false, dmax, vmax.hi > 0.0, -limit, kp, 1);
        return settle();
    }
};

// No critical points apart from D's rounding eD: three real roots lie within sqrt(2D/3) of
// m = t/3, where |p(m)| is at most (2D/9)^(3/2); p increases throughout where D < 0. The triple
// root m, or false where p tells a complex pair apart (unless `real`): with a pair of imaginary
// part y, −D/3 is at least y², and p(m) about y³.
inline bool near_triple(const Cubic& p, DD D, double eD, bool real, DD* r) {
    DD m = third(p.t);
    double spread = (2.0 / 9.0) * (std::max(D.hi, 0.0) + eD);
    double y2 = p.tiny * p.tiny;
    if (!real && (D.hi < -(eD + 3 * y2) || std::fabs(p.at(m.hi).hi) > p.bound(m.hi) + spread * std::sqrt(spread) +
                                                                        std::fabs(p.slope(m.hi) * m.lo) + y2 * p.tiny))
        return false;
    r[0] = r[1] = r[2] = m;
    return true;
}

}  // namespace detail

// The roots of p, largest first, into r; start holds three real starting values (the closed
// form's), largest first. False where p has a complex pair told apart from rounding, unless
// `real` (a symmetric matrix, AᵀA: its roots are real, and a pair within rounding is a double
// root). A double root is its critical point.
// settled[i] tells that the coefficients' errors leave r[i] within a quarter of an ulp of the
// largest root (of itself, with `own`, or within 2^-96 of the largest, below anything else's
// reach): not so in a tight cluster (`reshifted`).
inline bool cubic_roots(const Cubic& p, const double* start, bool real, DD* r, bool* settled, bool own = false) {
    settled[0] = settled[1] = settled[2] = false;
    if (real && detail::apart_roots(p, start, r, settled, own)) return true;
    DD D = add_loose(p.t * p.t, -(p.c1 * 3.0));
    double at = std::fabs(p.t.hi), ac1 = std::fabs(p.c1.hi);
    double eD = 2 * at * p.et + 3 * p.ec1 + DD_ROUNDING * (at * at + 3 * ac1);
    if (!(D.hi > eD)) return detail::near_triple(p, D, eD, real, r);
    detail::AtCriticalPoints k(p, start, own, r, settled, D);
    return real && k.starts_inside() ? k.three(start) : k.from_values(real);
}

// The roots of the wide polynomial p, largest first, with exponents of their own: found in the
// frame where the largest is near 1 (`cubic_roots` there, with its settled flags), those too
// small for that frame from Vieta's relations (`small_roots`). False where they are complex.
inline bool wide_roots(const WideCubic& p, bool real, bool own, Wide* w, bool* settled) {
    long f = root_frame(p);
    Cubic q = in_frame(p, f);
    double start[3];
    closed_roots(q.t.hi, q.c1.hi, q.c0.hi, start, true, true);
    DD r[3];
    if (!cubic_roots(q, start, real, r, settled, own)) return false;
    for (size_t i = 0; i < 3; ++i) w[i] = times_power(wide(r[i]), f);
    return small_roots(p, real, w);
}

// The roots of p that its rounding leaves unsettled, taken again from q, the polynomial of the
// same matrix shifted exactly by −s, s a double inside their cluster: that matrix is of the
// cluster's own scale, and so are q's rounding and the reach of its roots. Each root keeps the
// value that reaches less far. False where q tells a complex pair apart from its rounding.
inline bool reshifted(const Cubic& p, const Cubic& q, double s, bool real, DD* r, const bool* settled) {
    double start[3];
    closed_roots(q.t.hi, q.c1.hi, q.c0.hi, start, true, true);
    DD nu[3];
    bool fine[3];
    if (!cubic_roots(q, start, real, nu, fine)) return false;
    for (size_t i = 0; i < 3; ++i)
        if (!settled[i] && q.reach(nu[i]) < p.reach(r[i])) r[i] = two_sum(s, nu[i].hi) + nu[i].lo;
    sort_down(r, 3, [](const DD& x) { return x.hi; });
    return true;
}

}  // namespace tvk::linalg
