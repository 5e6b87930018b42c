// Approximations of a cubic's or a quadratic's roots: they steer the searches and settle
// nothing themselves. The closed form in doubles gives the fast path its starting values;
// `approximate` refines them with exponents carried for the search.
#pragma once
#include <algorithm>
#include <climits>
#include <cmath>

#include "linalg/polynomial.h"

namespace tvk::linalg {

// The closed form's roots of z³ + b2·z² + b1·z + b0 (doubles), largest first: three real ones
// (a pair within rounding taken as a double root), or where it finds a pair, the real root first
// and the pair's real part twice, and false.
inline bool closed_form(double b2, double b1, double b0, double* z) {
    constexpr double THIRD = 1.0 / 3;
    const double shift = -b2 * THIRD;
    const double P = b1 - (b2 * b2) * THIRD;
    const double Q = b0 + shift * (b1 - (b2 * b2) * (2.0 / 9.0));
    const double half = Q * 0.5, third = P * THIRD, disc = half * half + third * third * third;
    if (disc > 0.0) {
        const double A = -std::cbrt(half + std::copysign(std::sqrt(disc), half));
        const double y = A == 0.0 ? 0.0 : A - third / A;
        z[0] = y + shift, z[1] = z[2] = -0.5 * y + shift;
        return false;
    }
    if (!(P < 0.0)) {
        z[0] = z[1] = z[2] = shift;
        return true;
    }
    const double m = 2.0 * std::sqrt(-third);
    const double L = std::clamp(3.0 * Q / (P * m), -1.0, 1.0);
    const double phi = std::acos(L) * THIRD, c = std::cos(phi), s = std::sin(phi) * 0.8660254037844386;
    z[0] = c * m + shift, z[1] = (s - 0.5 * c) * m + shift, z[2] = (-s - 0.5 * c) * m + shift;
    return true;
}


// Plain values with exponents carried, for starting values: v·2^k.
inline Scaled number(double v, int k = 0) {
    Scaled s = scaled(v);
    if (v != 0.0) s.e += k;
    return s;
}
inline bool is_zero(const Scaled& x) { return x.m.hi == 0.0; }
inline bool below(const Scaled& x, const Scaled& y) { return (x - y).m.hi < 0.0; }
inline bool negative(const Scaled& x) { return x.m.hi < 0.0; }
inline Scaled abs_of(const Scaled& x) { return x.m.hi < 0.0 ? -x : x; }

// One Newton step on the monic p from x (p and p' by Horner's rule together), taken only where it
// moves x by less than a quarter of the way to the nearest other root (`apart`): beside a
// double root the slope is rounding, and a step from it lands anywhere.
inline Scaled newton_step(const Bounded<Scaled>* c, int n, const Scaled& x, const Scaled& apart) {
    Scaled v = number(1.0), d = number(0.0);
    for (int k = n - 1; k >= 0; --k) {
        d = d * x + v;
        v = v * x + c[k].v;
    }
    if (is_zero(d)) return x;
    const Scaled step = v / d;
    return below(abs_of(step) * number(4.0), apart) ? x - step : x;
}

// The roots of x² − sum·x + product, larger first: the one of larger magnitude, the other from
// their product (no cancellation); a complex pair or a double root as its real part twice.
inline void quadratic_roots(const Scaled& sum, const Scaled& product, Scaled* x) {
    const Scaled disc = sum * sum - number(4.0) * product;
    if (negative(disc) || is_zero(disc)) {
        x[0] = x[1] = sum * number(0.5);
        return;
    }
    const Scaled root = sqrt(disc);
    const Scaled big = (negative(sum) ? sum - root : sum + root) * number(0.5);
    x[0] = big, x[1] = is_zero(big) ? big : product / big;
    if (below(x[0], x[1])) std::swap(x[0], x[1]);
}

// The closed form's roots of the monic cubic, largest first (a pair as its real part twice), in
// the frame 2^f where they lie within 1 of the inflection point k = −c2/3 (returned as z·2^f
// from k): a cluster about k keeps its own scale there. Twice the largest of |q2|, |q1|^(1/2),
// |q0|^(1/3) of p re-centred at k bounds the roots' distances from k. `real`: whether it finds
// three real roots.
inline Scaled closed_form_frame(const Bounded<Scaled>* c, double* z, int& f, bool& real) {
    const Scaled centre = c[2].v / number(-3.0);
    Scaled q[3];
    const Scaled v[3] = {c[0].v, c[1].v, c[2].v};
    taylor(v, 3, number(1.0), centre, q);
    auto ceil_div = [](int a, int b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); };
    f = INT_MIN / 4;
    for (int k = 0; k < 3; ++k)
        if (!is_zero(q[k])) f = std::max(f, ceil_div(exponent(q[k]) + 1, 3 - k) + 1);
    z[0] = z[1] = z[2] = 0.0;
    real = true;
    if (f == INT_MIN / 4) {  // a triple root at k
        f = 0;
        return centre;
    }
    real = closed_form(rounded(q[2], -f), rounded(q[1], -2 * f), rounded(q[0], -3 * f), z);
    std::sort(z, z + 3, [](double x, double y) { return x > y; });
    return centre;
}

// The two roots of the monic cubic beside a third, `big` (`pair`: their mean, roughly): their sum
// and product from Vieta's relations, divided by `big` where it is the larger (no cancellation
// where they are small beside it), else subtracted, and then `big`, the smallest, from the
// product of all three. Between the two, the critical point k (Newton steps on p' from their
// midpoint, kept between them) places a close pair as k ± √(−p(k)/(p''(k)/2)): as near as p's rounding tells it,
// where their own Newton steps would stall; used where `big` stands so far that p's cubic term
// is rounding beside the pair's.
inline void pair_beside(const Bounded<Scaled>* c, Scaled& big, const Scaled& pair, Scaled* other) {
    Scaled sum, product;
    if (!below(abs_of(big), abs_of(pair)) && !is_zero(big)) {
        product = -c[0].v / big, sum = (c[1].v - product) / big;
    } else {
        sum = -c[2].v - big, product = c[1].v - big * sum;
        if (!is_zero(product)) big = -c[0].v / product;
    }
    quadratic_roots(sum, product, other);
    Scaled k = (other[0] + other[1]) * number(0.5);
    for (int i = 0; i < 2; ++i) {  // kept between the two, where the critical point lies
        const Scaled slope = (number(3.0) * k + number(2.0) * c[2].v) * k + c[1].v;
        const Scaled curve = number(6.0) * k + number(2.0) * c[2].v;
        if (is_zero(curve)) break;
        const Scaled next = k - slope / curve;
        if (below(next, other[1]) || below(other[0], next)) break;
        k = next;
    }
    const Scaled half_curve = number(3.0) * k + c[2].v;
    const Scaled square = is_zero(half_curve) ? number(0.0) : -(((k + c[2].v) * k + c[1].v) * k + c[0].v) / half_curve;
    if (negative(square)) {
        other[0] = other[1] = k;
        return;
    }
    const Scaled y = sqrt(square), far = negative(k) ? k - y : k + y;
    const bool close = below(y * number(1.0, 26), abs_of(k - big));
    if (close && below(y, abs_of(other[0] - other[1])) && !is_zero(far)) other[0] = far, other[1] = product / far;
}

// The real root r of a cubic beside a complex pair u ± iv, from a guess `apart` (the root set
// apart from a pair read as a double root): where r is the smaller beside the pair, the closed
// form's value is the pair's rounding, and r comes from the pair's squared modulus,
// −c0 over c1 + r·(c2 + r); of the two, the one Newton's step moves less.
inline Scaled real_beside_pair(const Bounded<Scaled>* c, const Scaled& apart) {
    Scaled small = apart;
    for (int i = 0; i < 4; ++i) {
        const Scaled modulus = c[1].v + small * (c[2].v + small);
        if (is_zero(modulus) || !below(small * small, abs_of(modulus))) break;
        small = -c[0].v / modulus;
    }
    auto step = [&](const Scaled& x) {  // |p(x)/p'(x)|
        const Scaled slope = (number(3.0) * x + number(2.0) * c[2].v) * x + c[1].v;
        const Scaled value = ((x + c[2].v) * x + c[1].v) * x + c[0].v;
        return is_zero(slope) ? abs_of(value) * number(1.0, 1000) : abs_of(value / slope);
    };
    return below(step(small), step(apart)) ? small : apart;
}
// The pair's real part u beside the real root r, by Vieta: (−c2 − r)/2, or where that cancels
// (|u| far below |r|), (c1 + c0/r)/(2r).
inline Scaled pair_part_beside(const Bounded<Scaled>* c, const Scaled& real) {
    const Scaled sum = -c[2].v - real;
    if (is_zero(real) || below(abs_of(real), abs_of(sum) * number(1.0, 26))) return sum * number(0.5);
    return (c[1].v + c[0].v / real) / (real * number(2.0));
}

// The roots of a monic quadratic or cubic, largest first, to about double-double's precision
// where its coefficients hold them: the closed form's values, the root apart from the other two
// polished by Newton's steps, the other two beside it. Where the closed form finds a complex pair,
// the real root and the pair's real part twice, and false; or where the roots are known to be
// real (`known_real`), the pair is the closed form's rounding, and its real part stands for two.
inline bool approximate(const Bounded<Scaled>* c, int n, Scaled* r, bool known_real) {
    if (n == 2) return quadratic_roots(-c[1].v, c[0].v, r), true;
    double z[3];
    int f = 0;
    bool real = true;
    const Scaled centre = closed_form_frame(c, z, f, real);
    const size_t alone = z[0] - z[1] >= z[1] - z[2] ? 0 : 2;
    // to the nearest other; none where the closed form sees a triple root, whose Newton steps
    // from rounding land anywhere: the inflection point stands for it
    const double spacing = std::fabs(z[alone] - z[1]);
    const Scaled apart = number(spacing, f);
    Scaled big = newton_step(c, 3, newton_step(c, 3, centre + number(z[alone], f), apart), apart), other[2];
    if (!real && !known_real) {  // the real root, and the pair's real part twice
        big = real_beside_pair(c, big);
        r[0] = big, r[1] = r[2] = pair_part_beside(c, big);
        return false;
    }
    pair_beside(c, big, centre + number(0.5 * (z[0] + z[2] + z[1] - z[alone]), f), other);
    const Scaled gap = abs_of(other[0] - other[1]);
    r[0] = big, r[1] = newton_step(c, 3, other[0], gap), r[2] = newton_step(c, 3, other[1], gap);
    std::sort(r, r + 3, [](const Scaled& x, const Scaled& y) { return below(y, x); });
    return true;
}

// The roots of a cubic with a complex pair beside its real root, as approximate reads them, and
// the real root's index: where the closed form finds the pair, the real root it refined (first);
// where it reads the pair as a double root (within rounding), the root apart from the other two.
inline int one_real_roots(const Bounded<Scaled>* c, Scaled* r) {
    if (!approximate(c, 3, r, false)) return 0;
    return below(r[1] - r[2], r[0] - r[1]) ? 0 : 2;
}

// Guesses for a cubic with a complex pair beside its real root (within τ of a double root where
// the search asks): the real root and the pair's real part.
inline void pair_guesses(const Bounded<Scaled>* c, Scaled& real, Scaled& part) {
    Scaled r[3];
    real = real_beside_pair(c, r[one_real_roots(c, r)]);
    part = pair_part_beside(c, real);
}

}  // namespace tvk::linalg
