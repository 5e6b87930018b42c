// The characteristic polynomials of the small-matrix spectra in any arithmetic (exact, or
// bounded at a scale): their Taylor coefficients at a point, the discriminant that tells
// whether every root is real, and the test of a complex pair against the line τ.
#pragma once
#include <algorithm>
#include <climits>
#include <cstddef>

#include "linalg/bounded.h"
#include "core/exact.h"
#include "linalg/grid.h"

namespace tvk::linalg {

// The Taylor coefficients q[k] = p^(k)(y)/k! (k < n) of p = lead·z^n + c[n−1]·z^(n−1) + … + c[0]:
// synthetic division by z − y, n times.
template <class Num>
void taylor(const Num* c, int n, const Num& lead, const Num& y, Num* q) {
    for (int k = 0; k < n; ++k) q[k] = c[k];
    for (int j = 0; j < n; ++j) {
        Num carry = lead * y;
        for (int k = n - 1; k > j; --k) {
            q[k] = q[k] + carry;
            carry = q[k] * y;
        }
        q[j] = q[j] + carry;
    }
}

// A constant of an arithmetic: an integer for the exact one, a value for the bounded ones.
template <class Num>
Num constant(double v);
template <>
inline Exact constant<Exact>(double v) {
    return Exact(v, 0);
}
template <>
inline Bounded<Scaled> constant<Bounded<Scaled>>(double v) {
    return {scaled(v), scaled(0.0)};
}
template <>
inline Bounded<DD> constant<Bounded<DD>>(double v) {
    return exactly(DD{v, 0.0});
}

// x·2^k: a shift in the exact arithmetic; in a bounded one, a product by the constant, whose
// bound the formulas below were proven with.
template <class Num>
Num times_two_to(const Num& x, int k) {
    return constant<Num>(double(1 << k)) * x;
}
inline Exact times_two_to(const Exact& x, int k) { return x.shifted(k); }

// Of a monic cubic: D = c2² − 3c1, E = −2c2³ + 9c2c1 − 27c0 and 4D³, the terms of its
// discriminant and of pair_beyond, and D².
template <class Num>
struct CubicTerms {
    Num D, E, four_cubed;
    Num square() const { return D * D; }
};
template <class Num>
CubicTerms<Num> cubic_terms(const Num* c) {
    const Num D = c[2] * c[2] - constant<Num>(3.0) * c[1];
    const Num E = constant<Num>(9.0) * c[2] * c[1] - constant<Num>(2.0) * c[2] * c[2] * c[2] - constant<Num>(27.0) * c[0];
    return {D, E, constant<Num>(4.0) * D * D * D};
}
// Exactly, in fewer products of long integers (three of them squares): E = c2·(9c1 − 2c2²) − 27c0,
// and 4D³ from D², which is kept. (A bounded arithmetic keeps the order above, which its bounds
// follow.)
struct ExactCubicTerms {
    Exact D, E, four_cubed, d_squared;
    const Exact& square() const { return d_squared; }
};
// D and E alone.
inline ExactCubicTerms cubic_d_e(const Exact* c) {
    const Exact c2_squared = c[2] * c[2];
    ExactCubicTerms t;
    t.D = c2_squared - constant<Exact>(3.0) * c[1];
    t.E = c[2] * (constant<Exact>(9.0) * c[1] - c2_squared.shifted(1)) - constant<Exact>(27.0) * c[0];
    return t;
}
inline ExactCubicTerms cubic_terms(const Exact* c) {
    ExactCubicTerms t = cubic_d_e(c);
    t.d_squared = t.D * t.D;
    t.four_cubed = (t.d_squared * t.D).shifted(2);
    return t;
}

// Whether every root is real, for a monic p of degree n: Δ > 0 three (two) distinct real roots,
// Δ = 0 a repeated one, Δ < 0 a complex pair. For a cubic, 27Δ = 4D³ − E²; for a quadratic
// Δ = c1² − 4c0.
template <class Num>
Num discriminant(const Num* c, int n) {
    if (n == 2) return c[1] * c[1] - times_two_to(c[0], 2);
    const auto t = cubic_terms(c);
    return t.four_cubed - t.E * t.E;
}

// The sign of a monic cubic's discriminant, exactly (27Δ = 4D³ − E², as discriminant gives it),
// from D and E and first from their leading limbs alone: with |x| = top·2^(64k) + rest,
// 0 <= rest < 2^(64k), 4D³ and E² lie within the bounds their tops and tops + 1 give (D > 0),
// and where those bounds of the two do not overlap they tell the sign. 4D³ and E² are as long as
// the entries' span makes them (thousands of bits beside a tiny entry), where the sign most often
// needs a few hundred: the whole products are formed only where 8 limbs' tops leave it open.
// `before_whole` (a callable giving a sign, 0 where it tells none) is asked before the whole
// products, the costly part, are formed: a filter that tells where they would cancel.
constexpr size_t LEADING_LIMBS = 8;
template <class BeforeWhole>
int cubic_discriminant_sign(const Exact* c, BeforeWhole&& before_whole) {
    const ExactCubicTerms t = cubic_d_e(c);
    const Exact &D = t.D, &E = t.E;
    if (D.sign() <= 0) return D.sign() == 0 && E.sign() == 0 ? 0 : -1;  // 4D³ <= 0 <= E²
    if (E.sign() == 0) return 1;
    // x·2^(64a) against y·2^(64b), both at least 0
    auto compare = [](const Exact& x, size_t a, const Exact& y, size_t b) {
        return a >= b ? (x.shifted(int(64 * (a - b))) - y).sign() : (x - y.shifted(int(64 * (b - a)))).sign();
    };
    size_t dd = 0, de = 0;
    const Exact d = D.leading(LEADING_LIMBS, dd), e = E.leading(LEADING_LIMBS, de);
    if (dd > 0 || de > 0) {
        const Exact one = constant<Exact>(1.0), d_up = dd > 0 ? d + one : d, e_up = de > 0 ? e + one : e;
        if (compare((d * d * d).shifted(2), 3 * dd, e_up * e_up, 2 * de) > 0) return 1;
        if (compare((d_up * d_up * d_up).shifted(2), 3 * dd, e * e, 2 * de) < 0) return -1;
    }
    if (const int s = before_whole(); s != 0) return s;
    return ((D * D * D).shifted(2) - E * E).sign();
}

// A monic cubic's discriminant expanded in its coefficients, Δ = c2²c1² − 4c1³ − 4c2³c0 − 27c0² +
// 18c2c1c0 (= (4D³ − E²)/27, the same sign). Its terms are of the size of Δ's own leading ones:
// with one root r far beyond the others s and t, 4D³ and E² are both near 4r⁶ and cancel to
// r⁴(s − t)², which a filter on rounded coefficients loses for r/s beyond 2^50, while here
// c2²c1² − 4c2³c0 is r⁴(s + t)² − 4r⁴st and each term keeps its own relative rounding. A
// bounded arithmetic tells its sign where discriminant's cannot.
template <class Num>
Num expanded_discriminant(const Num* c) {
    const Num c2c2 = c[2] * c[2], c1c1 = c[1] * c[1];
    const Num leading = c2c2 * c1c1 - times_two_to(c2c2 * c[2] * c[0], 2);
    const Num rest = (constant<Num>(18.0) * c[2] * c[1] - constant<Num>(27.0) * c[0]) * c[0] - times_two_to(c1c1 * c[1], 2);
    return leading + rest;
}

// For a complex pair u ± iv: negative exactly where v < τ (t2 = τ²). The squared differences
// d = (z_i − z_j)² of the roots are the roots of S(d) = d³ − 2D·d² + D²·d + (E² − 4D³)/27, whose
// only real root beside a pair is −4v² (or whose other roots, where the real root is u, are both
// −v², a double root): S(−4τ²) has the sign of v² − τ², and 27·S(−4τ²) is
// E² − 4D³ − 108·(16τ⁶ + 8D·τ⁴ + D²·τ²). A quadratic's pair has v² = −Δ/4.
template <class Num>
Num pair_beyond(const Num* c, int n, const Num& t2) {
    if (n == 2) return -(discriminant(c, n) + times_two_to(t2, 2));
    const auto t = cubic_terms(c);
    const Num inner = (constant<Num>(16.0) * t2 + times_two_to(t.D, 3)) * t2 + t.square();
    return t.E * t.E - t.four_cubed - constant<Num>(108.0) * inner * t2;
}
// The same from the expanded discriminant: E² − 4D³ = −27Δ and 16τ⁶ + 8Dτ⁴ + D²τ² = τ²(D + 4τ²)²,
// so that pair_beyond = −27Δ − 108τ²(D + 4τ²)², whose terms keep a root far beyond the pair (as
// expanded_discriminant's do) where E² and 4D³ cancel (a monic cubic).
template <class Num>
Num expanded_pair_beyond(const Num* c, const Num& t2) {
    const Num D = c[2] * c[2] - constant<Num>(3.0) * c[1];
    const Num shifted = D + times_two_to(t2, 2);
    return -(constant<Num>(27.0) * expanded_discriminant(c)) - constant<Num>(108.0) * t2 * (shifted * shifted);
}

// The real part u of a complex pair is the real root of g(x) = −p(t − 2x)/8 (t the trace):
// x³ + c2·x² + ((c2² + c1)/4)·x + (c1·c2 − c0)/8, the other roots of g being complex too.
template <class Num>
void pair_part(const Num* c, Num* g) {
    g[2] = c[2];
    g[1] = constant<Num>(0.25) * (c[2] * c[2] + c[1]);
    g[0] = constant<Num>(0.125) * (c[1] * c[2] - c[0]);
}

// Eigenvalues are the roots themselves; singular values the square roots of the roots of AᵀA's
// polynomial, each root the square of a result.
enum class Form { Roots, Squares };

// p(x) = 2^(n·base)·P(x·2^-base), P monic with integer coefficients c (of X^k).
struct ExactPolynomial {
    int n = 0, base = 0;
    Exact c[3];
};

// The exact polynomial of a formula (a polynomial's object) on the entries as stored, at the base
// of their lowest set bit (twice it for squares, whose coefficients are of products of two).
template <class Formula>
ExactPolynomial exact_polynomial(const double (&a)[3][3], int n, Form form, Formula&& formula) {
    Exact x[3][3];
    ExactPolynomial p;
    p.n = n, p.base = (form == Form::Roots ? 1 : 2) * exact_entries(a, n, x);
    formula(x, n, p.c);
    return p;
}

// The exact polynomial at the base of a point of the results' grid, and the point's exact value
// in its variable (squared for squares).
inline void exact_point(const ExactPolynomial& p, Form form, const Point& pt, ExactPolynomial& at, Exact& x) {
    int b = form == Form::Roots ? p.base : p.base / 2;  // a square's base is even
    if (pt.x != 0.0) b = std::min(b, lowest_bit(pt.x));
    if (pt.gap != 0.0) b = std::min(b, lowest_bit(pt.gap) - 1);
    const int vb = form == Form::Roots ? b : 2 * b;
    at = p;
    at.base = vb;
    for (int k = 0; k < p.n; ++k) at.c[k] = p.c[k].shifted((p.n - k) * (p.base - vb));
    x = Exact(pt.x, b);
    if (pt.gap != 0.0) x = x + Exact(pt.gap, b + 1);
    if (form == Form::Squares) x = x * x;
}

// p's exact Taylor coefficients at a point of the grid.
inline void exact_taylor(const ExactPolynomial& p, Form form, const Point& pt, Exact* q, int& base) {
    ExactPolynomial at;
    Exact x;
    exact_point(p, form, pt, at, x);
    taylor(at.c, p.n, constant<Exact>(1.0), x, q);
    base = at.base;
}

}  // namespace tvk::linalg
