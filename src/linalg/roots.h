// The real roots of the characteristic polynomial of a 2x2 or 3x3 matrix (of AᵀA for singular
// values), each the double nearest the exact root of the polynomial of the matrix as stored.
//
// What is promised, and how it is kept:
//  - The coefficients are exact dyadic numbers (sums of products of entries). A double d is the
//    rounding of root k exactly where root k lies between the midpoints of d and its
//    neighbours. How many roots lie above a point is read from the signs of p, p' and p'' there
//    (Budan–Fourier: exact where every root is real); in the common case the signs of p alone
//    suffice, a change of sign across each of n disjoint intervals placing one root in each. A
//    sign is told by a filter (bounded.h: double-double with a proven bound) or, where the
//    filter cannot tell it, exactly (exact.h).
//  - Routes: the fast path (double-double at unit scale, the closed form's starting values
//    polished by Newton steps) settles ordinary matrices at once. A root it leaves is searched
//    for on the grid of doubles by those counts, each told on the polynomial re-centred exactly
//    beside it (an exact Taylor shift, whose rounded coefficients hold a cluster at the
//    cluster's own scale), or exactly at the point where even that cannot tell. A matrix whose
//    entries span more than unit scale holds takes the same steps with exponents carried.
//  - Starting values only steer the search: no result is decided by a threshold other than the
//    proven bound of the arithmetic that computed it.
#pragma once
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/double_double.h"
#include "core/errors.h"
#include "linalg/bounded.h"
#include "linalg/exact_det.h"
#include "linalg/exact.h"

namespace tvk::linalg {

// ---- the grid of doubles -------------------------------------------------------------------------

// Doubles in order as integers: −0.0 has the key of 0.0, the infinities are the ends.
inline int64_t key_of(double x) {
    const int64_t bits = std::bit_cast<int64_t>(x);
    return bits >= 0 ? bits : -(bits & INT64_MAX);
}
inline double at_key(int64_t k) { return k >= 0 ? std::bit_cast<double>(k) : -std::bit_cast<double>(-k); }
constexpr int64_t INFINITE_KEY = int64_t(0x7ff) << 52;

// A point x + gap/2 of the grid's midpoints (gap the signed distance to the neighbour, a power
// of two; past the largest finite double, the gap of its binade, as rounding takes it), or a
// double itself (gap 0).
struct Point {
    double x, gap;
};
// The midpoint between the doubles of keys k and k + 1.
inline Point midpoint_above(int64_t k) {
    if (k == INFINITE_KEY - 1) return {DBL_MAX, 0x1p971};
    if (k == -INFINITE_KEY) return {-DBL_MAX, -0x1p971};
    const double x = at_key(k);
    return {x, at_key(k + 1) - x};
}
// The even one of two neighbouring doubles (a tie goes to it); past the range, the infinity.
inline int64_t even_of(int64_t k) {
    if (k == INFINITE_KEY - 1) return INFINITE_KEY;
    if (k == -INFINITE_KEY) return k;
    return (std::bit_cast<uint64_t>(at_key(k)) & 1) ? k + 1 : k;
}

// ---- polynomials in any arithmetic ------------------------------------------------------------------

// The coefficients q of p(y + z) = z^n + q[n−1]·z^(n−1) + … + q[0] from those of the monic p:
// q[0] = p(y), q[1] = p'(y), q[2] = p''(y)/2 (synthetic division by z − y, n times).
template <class Num>
void taylor(const Num* c, int n, const Num& y, Num* q) {
    for (int k = 0; k < n; ++k) q[k] = c[k];
    for (int j = 0; j < n; ++j) {
        Num carry = y;  // the leading 1 times y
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
inline Bounded<DD> constant<Bounded<DD>>(double v) {
    return {{v, 0.0}, 0.0};
}
template <>
inline Bounded<Scaled> constant<Bounded<Scaled>>(double v) {
    return {scaled(v), scaled(0.0)};
}

// Whether every root is real, for a monic p of degree n: Δ > 0 three (two) distinct real roots,
// Δ = 0 a repeated one, Δ < 0 a complex pair. For a cubic, 27Δ = 4D³ − E² with D = c2² − 3c1 and
// E = −2c2³ + 9c2c1 − 27c0; for a quadratic Δ = c1² − 4c0.
template <class Num>
Num discriminant(const Num* c, int n) {
    if (n == 2) return c[1] * c[1] - constant<Num>(4.0) * c[0];
    const Num D = c[2] * c[2] - constant<Num>(3.0) * c[1];
    const Num E = constant<Num>(9.0) * c[2] * c[1] - constant<Num>(2.0) * c[2] * c[2] * c[2] - constant<Num>(27.0) * c[0];
    return constant<Num>(4.0) * D * D * D - E * E;
}

// For a complex pair u ± iv: negative exactly where v < τ (t2 = τ²). The squared differences
// d = (z_i − z_j)² of the roots are the roots of S(d) = d³ − 2D·d² + D²·d + (E² − 4D³)/27, whose
// only real root beside a pair is −4v² (or whose other roots, where the real root is u, are both
// −v², a double root): S(−4τ²) has the sign of v² − τ², and 27·S(−4τ²) is
// E² − 4D³ − 108·(16τ⁶ + 8D·τ⁴ + D²·τ²). A quadratic's pair has v² = −Δ/4.
template <class Num>
Num pair_beyond(const Num* c, int n, const Num& t2) {
    if (n == 2) return -(discriminant(c, n) + constant<Num>(4.0) * t2);
    const Num D = c[2] * c[2] - constant<Num>(3.0) * c[1];
    const Num E = constant<Num>(9.0) * c[2] * c[1] - constant<Num>(2.0) * c[2] * c[2] * c[2] - constant<Num>(27.0) * c[0];
    const Num inner = (constant<Num>(16.0) * t2 + constant<Num>(8.0) * D) * t2 + D * D;
    return E * E - constant<Num>(4.0) * D * D * D - constant<Num>(108.0) * inner * t2;
}

}  // namespace tvk::linalg

namespace tvk::linalg {

// ---- the problem --------------------------------------------------------------------------------------

// p(x) = 2^(n·base)·P(x·2^-base), P monic with integer coefficients c (of X^k).
struct ExactPolynomial {
    int n = 0, base = 0;
    Exact c[3];
};

// Eigenvalues are the roots themselves; singular values the square roots of the roots of AᵀA's
// polynomial, each root the square of a result.
enum class Form { Roots, Squares };

// What the engine rounds: the polynomial's coefficients at unit scale, bounded (T = DD: the
// results are those of the matrix divided by 2^unit, the roots' variable x·2^-unit, or
// μ·2^-2unit for squares; T = Scaled: unit 0, every value in its own units), and how to make
// them exactly where a filter cannot tell.
template <class T>
struct Problem {
    int n = 3;
    Form form = Form::Roots;
    int unit = 0;
    bool real = false;  // every root known to be real (a symmetric matrix, AᵀA)
    Bounded<T> c[3];
    ExactPolynomial (*exact)(const double (&)[3][3], int) = nullptr;
    const double (*stored)[3][3] = nullptr;  // the matrix as stored, for `exact`
};

// Whether the polynomial's roots are known or decided to be all real, or to hold one real root
// beside a complex pair (whose real part is a root of another polynomial, with one real root).
enum class Kind { AllReal, OneReal };

// ---- points in a polynomial's variable ------------------------------------------------------------

// (a + b + gap/2)·2^-unit for doubles a, b: a + b exact (two_sum), then scaled.
inline Bounded<DD> offset(double a, double b, double gap, int unit, const DD*) {
    const DD s = two_sum(a, b);
    const Bounded<DD> x = {{times_power_of_two(s.hi, -unit), times_power_of_two(s.lo, -unit)}, 2 * UNDERFLOW_LOSS};
    if (gap == 0.0) return x;
    return x + Bounded<DD>{{times_power_of_two(gap, -unit - 1), 0.0}, UNDERFLOW_LOSS};
}
inline Bounded<Scaled> offset(double a, double b, double gap, int, const Scaled*) {
    const Bounded<Scaled> x = {scaled(two_sum(a, b)), scaled(0.0)};
    if (gap == 0.0) return x;
    Scaled half = scaled(gap);
    half.e -= 1;
    return x + Bounded<Scaled>{half, scaled(0.0)};
}

// The point (x + gap/2) in the variable of a polynomial centred at `centre` (a double of the
// results' grid): its offset from the centre, or for squares (x + gap/2)² − centre².
template <class T>
Bounded<T> local_point(Form form, const Point& p, double centre, int unit) {
    const Bounded<T> d = offset(p.x, -centre, p.gap, unit, (const T*)nullptr);
    if (form == Form::Roots) return d;
    return d * offset(p.x, centre, p.gap, unit, (const T*)nullptr);
}

// ---- a polynomial re-centred: its coefficients, bounded --------------------------------------------

template <class T>
struct Local {
    double centre = 0.0;  // on the results' grid
    bool exact = false;   // whether its coefficients are the exact ones rounded
    Bounded<T> c[3];
    Bounded<Scaled> carried[3];  // those exact ones rounded, in their own units, exponents carried
    T roots[3];                  // its roots in its variable, once they are asked for
    bool approximated = false;
};

inline Exact exact_at(double x, double gap, int base) {
    Exact v(x, base);
    return gap == 0.0 ? v : v + Exact(gap, base + 1);
}

// The exact polynomial and the exact value of a point in its variable, at a common base.
inline void exact_point(const ExactPolynomial& p, Form form, const Point& pt, ExactPolynomial& at, Exact& x) {
    int b = form == Form::Roots ? p.base : p.base / 2;  // a square's base is even
    if (pt.x != 0.0) b = std::min(b, lowest_bit(pt.x));
    if (pt.gap != 0.0) b = std::min(b, lowest_bit(pt.gap) - 1);
    const int vb = form == Form::Roots ? b : 2 * b;
    at = p;
    at.base = vb;
    for (int k = 0; k < p.n; ++k) at.c[k] = p.c[k].shifted((p.n - k) * (p.base - vb));
    x = exact_at(pt.x, pt.gap, b);
    if (form == Form::Squares) x = x * x;
}

// p's exact Taylor coefficients at a point: their signs (of p, p', p''/2 there).
inline void exact_signs(const ExactPolynomial& p, Form form, const Point& pt, int* s) {
    ExactPolynomial at;
    Exact x, q[3];
    exact_point(p, form, pt, at, x);
    taylor(at.c, p.n, x, q);
    for (int k = 0; k < p.n; ++k) s[k] = q[k].sign();
}

// The polynomial re-centred exactly at a double of the grid, its coefficients rounded.
inline Bounded<DD> rounded_coefficient(const Scaled& v, int unit, const DD*) {
    const DD x = at_scale(v, unit);
    return {x, SUM_ROUNDING * magnitude(x) + UNDERFLOW_LOSS};
}
inline Bounded<Scaled> rounded_coefficient(const Scaled& v, int, const Scaled*) {
    return {v, SUM_ROUNDING * magnitude(v)};
}
template <class T>
Local<T> exact_local(const ExactPolynomial& p, Form form, double centre, int unit) {
    ExactPolynomial at;
    Exact x, q[3];
    exact_point(p, form, {centre, 0.0}, at, x);
    taylor(at.c, p.n, x, q);
    Local<T> l;
    l.centre = centre;
    l.exact = true;
    const int root_unit = form == Form::Roots ? unit : 2 * unit;
    for (int k = 0; k < p.n; ++k) {
        const Scaled v = q[k].rounded((p.n - k) * at.base);
        l.c[k] = rounded_coefficient(v, (p.n - k) * root_unit, (const T*)nullptr);
        l.carried[k] = rounded_coefficient(v, 0, (const Scaled*)nullptr);
    }
    return l;
}

}  // namespace tvk::linalg

namespace tvk::linalg {

// ---- starting values --------------------------------------------------------------------------------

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

}  // namespace tvk::linalg

namespace tvk::linalg {

// Plain values of each arithmetic, for starting values.
inline DD number(double v, int k, const DD*) { return {times_power_of_two(v, k), 0.0}; }  // v·2^k
inline Scaled number(double v, int k, const Scaled*) {
    Scaled s = scaled(v);
    if (v != 0.0) s.e += k;
    return s;
}
template <class T>
T number(double v, int k = 0) {
    return number(v, k, (const T*)nullptr);
}
inline double as_double(const DD& x, int k) { return times_power_of_two(x.hi + x.lo, -k); }  // x·2^-k
inline double as_double(const Scaled& x, int k) { return rounded(x, -k); }
inline bool is_zero(const DD& x) { return x.hi == 0.0; }
inline bool is_zero(const Scaled& x) { return x.m.hi == 0.0; }
inline int exponent_of(const DD& x) {  // from the bits, as ilogb (a call per value) gives it
    const int field = int((std::bit_cast<uint64_t>(x.hi) >> 52) & 0x7ff);
    return field != 0 ? field - 1023 : std::ilogb(x.hi);
}
inline int exponent_of(const Scaled& x) { return exponent(x); }
inline bool below(const DD& x, const DD& y) { return x.hi < y.hi || (x.hi == y.hi && x.lo < y.lo); }
inline bool below(const Scaled& x, const Scaled& y) { return (x - y).m.hi < 0.0; }
inline bool negative(const DD& x) { return x.hi < 0.0; }
inline bool negative(const Scaled& x) { return x.m.hi < 0.0; }
inline DD abs_of(const DD& x) { return fabs(x); }
inline Scaled abs_of(const Scaled& x) { return x.m.hi < 0.0 ? -x : x; }

// One Newton step on the monic p from x (p and p' by Horner's rule together), taken only where it
// moves x by less than a quarter of the way to the nearest other root (`apart`): beside a
// double root the slope is rounding, and a step from it lands anywhere.
template <class T>
T newton_step(const Bounded<T>* c, int n, const T& x, const T& apart) {
    T v = number<T>(1.0), d = number<T>(0.0);
    for (int k = n - 1; k >= 0; --k) {
        d = d * x + v;
        v = v * x + c[k].v;
    }
    if (is_zero(d)) return x;
    const T step = v / d;
    return below(abs_of(step) * number<T>(4.0), apart) ? x - step : x;
}

// The roots of a monic quadratic or cubic, largest first, to about the precision of T where its
// coefficients hold them: the closed form's values in a frame where the largest is near 1, the
// largest in magnitude polished by Newton steps, the other two as the roots of the quadratic
// left (their product c0/r over r, their sum (c1 − product)/r: no cancellation where they are
// small beside it). False where the closed form finds a complex pair (unless `known_real`): then
// the real root first, and the pair's real part twice.
template <class T>
bool approximate(const Bounded<T>* c, int n, T* r, bool known_real = false) {
    auto quadratic = [](const T& sum, const T& product, T* x) {  // x² − sum·x + product
        const T disc = sum * sum - number<T>(4.0) * product;
        if (negative(disc) || is_zero(disc)) {
            x[0] = x[1] = sum * number<T>(0.5);
            return !negative(disc);
        }
        const T root = sqrt(disc);
        const T big = (negative(sum) ? sum - root : sum + root) * number<T>(0.5);
        x[0] = big, x[1] = is_zero(big) ? big : product / big;
        if (below(x[0], x[1])) std::swap(x[0], x[1]);
        return true;
    };
    if (n == 2) return quadratic(-c[1].v, c[0].v, r);
    // The closed form on p re-centred at its inflection point k = −c2/3 (in T), in a frame 2^f
    // where the roots lie within 1 of k: a cluster about k keeps its own scale there. Twice the
    // largest of |q2|, |q1|^(1/2), |q0|^(1/3) bounds the roots' distances from k.
    const T centre = c[2].v / number<T>(-3.0);
    T q[3], v[3] = {c[0].v, c[1].v, c[2].v};
    taylor(v, 3, centre, q);
    auto ceil_div = [](int a, int b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); };
    int f = INT_MIN / 4;
    for (int k = 0; k < 3; ++k)
        if (!is_zero(q[k])) f = std::max(f, ceil_div(exponent_of(q[k]) + 1, 3 - k) + 1);
    double z[3] = {0.0, 0.0, 0.0};
    bool real = f == INT_MIN / 4 || closed_form(as_double(q[2], f), as_double(q[1], 2 * f), as_double(q[0], 3 * f), z);
    if (f == INT_MIN / 4) f = 0;  // a triple root at k
    if (!real && known_real) {  // a pair where the roots are real is rounding: its real part stands for two
        std::sort(z, z + 3, [](double x, double y) { return x > y; });
        real = true;
    }
    // the root set apart from the other two first (a pair's real root), to Newton's precision
    const size_t alone = !real || z[0] - z[1] >= z[1] - z[2] ? 0 : 2;
    const double spacing = std::fabs(z[alone] - z[1]);  // to the nearest other
    const T apart = number<T>(spacing == 0.0 ? INFINITY : spacing, f);
    T big = newton_step(c, 3, newton_step(c, 3, centre + number<T>(z[alone], f), apart), apart);
    if (!real) {  // the real root first
        r[0] = big, r[1] = r[2] = (-c[2].v - big) * number<T>(0.5);
        return false;
    }
    // the other two: their sum and product from Vieta's relations, divided by the root apart where
    // it is the larger (no cancellation where they are small beside it), else subtracted
    T sum, product;
    const T pair = centre + number<T>(0.5 * (z[0] + z[2] + z[1] - z[alone]), f);
    if (!below(abs_of(big), abs_of(pair)) && !is_zero(big)) {
        product = -c[0].v / big, sum = (c[1].v - product) / big;
    } else {
        sum = -c[2].v - big, product = c[1].v - big * sum;
        // and the root apart, the smallest, from the product of all three: to its own digits
        if (!is_zero(product)) big = -c[0].v / product;
    }
    T other[2];
    quadratic(sum, product, other);
    // Between the two, the critical point k (Newton steps on p' from their midpoint, p'' kept
    // from zero by the root apart) places them as k ± √(−p(k)/(p''(k)/2)): as near as p's
    // rounding tells a close pair, whose own Newton steps would stall.
    T k = (other[0] + other[1]) * number<T>(0.5);
    for (int i = 0; i < 2; ++i) {
        const T slope = (number<T>(3.0) * k + number<T>(2.0) * c[2].v) * k + c[1].v;
        const T curve = number<T>(6.0) * k + number<T>(2.0) * c[2].v;
        if (!is_zero(curve)) k = k - slope / curve;
    }
    const T half_curve = number<T>(3.0) * k + c[2].v;
    const T square = is_zero(half_curve) ? number<T>(0.0) : -(((k + c[2].v) * k + c[1].v) * k + c[0].v) / half_curve;
    if (!negative(square)) {
        // the one of larger magnitude so, the other from their product (no cancellation)
        const T y = sqrt(square), far = negative(k) ? k - y : k + y;
        if (below(y, abs_of(other[0] - other[1])) && !is_zero(far)) other[0] = far, other[1] = product / far;
    } else {
        other[0] = other[1] = k;
    }
    const T gap = abs_of(other[0] - other[1]);
    r[0] = big, r[1] = newton_step(c, 3, other[0], gap), r[2] = newton_step(c, 3, other[1], gap);
    std::sort(r, r + 3, [](const T& x, const T& y) { return below(y, x); });
    return true;
}

}  // namespace tvk::linalg

namespace tvk::linalg {

// ---- the fast path -------------------------------------------------------------------------------------

// The coefficients for the fast path: a formula (characteristic<Num>, say) run in Swift
// arithmetic on the entries at unit scale, each bounded by its terms' magnitude.
template <int N, class Formula>
void fast_coefficients(const double (&at_unit)[3][3], Formula&& formula, Bounded<DD>* c) {
    Swift x[3][3], s[3];
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) x[i][j] = {{at_unit[i][j], 0.0}, std::fabs(at_unit[i][j])};
    formula(x, N, s);
    for (int k = 0; k < N; ++k) c[k] = bounded(s[k]);
}

// The coefficients of a search's problem from the entries as stored, by a formula (a generic
// callable): with exponents carried, bounded by their terms' magnitudes as the fast path's are
// (T = Scaled); at unit scale 2^unit, each operation's rounding carried (T = DD).
template <class T, class Formula>
void problem_coefficients(const double (&a)[3][3], int n, int unit, Formula&& formula, Bounded<T>* c) {
    if constexpr (std::is_same_v<T, Scaled>) {
        SwiftCarried x[3][3], s[3];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) x[i][j] = {scaled(a[i][j]), scaled(std::fabs(a[i][j]))};
        formula(x, n, s);
        for (int k = 0; k < n; ++k) c[k] = bounded(s[k]);
    } else {
        Bounded<T> x[3][3];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) x[i][j] = exactly(number<T>(a[i][j], -unit));
        formula(x, n, c);
    }
}

// Horner's rule in double-double, 2n operations each within 2^-103 of a partial value no larger
// than the sum of the terms' magnitudes: within this much of that sum.
constexpr double HORNER_ROUNDING = 0x1p-100;
// Products and sums of doubles for a slope and a bound: within this much of their magnitudes.
constexpr double PLAIN_ROUNDING = 0x1p-50;

// Every root of an ordinary polynomial (T = DD, centre 0), settled at once: from the closed
// form's values, Newton steps on the grid of the results at unit scale until a step leaves the
// double where it stands, then the signs of p at the midpoints beside it, from p there in
// double-double, the slope and the terms beyond, all bounded. False where a root is not so
// settled (a cluster, a root at the edge of the range, a pair), for the search to take over;
// else the results (at unit scale) and each root to double-double (`fine`).
template <int N, Form F>
bool fast_roots(const Bounded<DD>* c, int unit, bool real, double* x, DD* fine) {
    constexpr int n = N;
    constexpr bool squares = F == Form::Squares;
    // starting values: the closed form on the coefficients' doubles (three real roots, else the
    // search), the smallest in magnitude from the product of the roots over the other two
    double start[3];
    if (n == 1) {
        start[0] = -c[0].v.hi;
    } else if (n == 2) {
        const double sum = -c[1].v.hi, disc = sum * sum - 4.0 * c[0].v.hi;
        if (!(disc >= 0.0)) return false;
        const double big = (sum >= 0.0 ? sum + std::sqrt(disc) : sum - std::sqrt(disc)) * 0.5;
        const double small = big == 0.0 ? 0.0 : c[0].v.hi / big;
        start[0] = std::max(big, small), start[1] = std::min(big, small);
    } else {
        if (!closed_form(c[2].v.hi, c[1].v.hi, c[0].v.hi, start)) {
            if (!real) return false;
            std::sort(start, start + 3, [](double x, double y) { return x > y; });  // a pair of rounding
        }
        size_t small = std::fabs(start[1]) < std::fabs(start[2]) ? 1 : 2;
        if (std::fabs(start[0]) < std::fabs(start[small])) small = 0;
        const double product = start[small == 0 ? 1 : 0] * start[small == 2 ? 1 : 2];
        if (product != 0.0) start[small] = -c[0].v.hi / product;
    }
    double csize[3], cerror[3];
    for (int k = 0; k < n; ++k) csize[k] = magnitude(c[k].v), cerror[k] = c[k].e;
    for (int i = 0; i < n; ++i) {
        double v = squares ? std::sqrt(std::max(start[i], 0.0)) : start[i];
        bool settled = false;
        for (int step = 0; step < 3 && !settled; ++step) {
            if (!(std::fabs(v) >= 0x1p-1000) || !(std::fabs(v) < INFINITY)) return false;
            const DD X = squares ? two_prod(v, v) : DD{v, 0.0};
            // p and p' at X together by Horner's rule, with the magnitudes of their terms and the
            // coefficients' errors carried to each
            const double ax = std::fabs(X.hi);
            DD p = X + c[n - 1].v;
            double size = ax + csize[n - 1], slope = 1.0, slope_size = 1.0;
            double csum = cerror[n - 1], dcsum = 0.0;
            for (int k = n - 2; k >= 0; --k) {
                slope = slope * X.hi + p.hi, slope_size = slope_size * ax + size, dcsum = dcsum * ax + csum;
                p = p * X + c[k].v;
                size = size * ax + csize[k], csum = csum * ax + cerror[k];
            }
            // the bound of p(X): Horner's rounding, the coefficients' errors, what leaves the range
            const double bound = HORNER_ROUNDING * size + csum + 4 * UNDERFLOW_LOSS;
            const double slope_error = PLAIN_ROUNDING * slope_size + dcsum;
            const double newton = (p.hi + p.lo) / slope, move = squares ? newton / (v + v) : newton;
            // the Newton step's double w, and the signs of p at the midpoints beside it from p's
            // Taylor terms at X: the offsets d of their variable from X, the terms beyond the
            // slope's bounded by p''/2 (at most 3|X| + |c2|) and the cube
            const double w = v - move, own = times_power_of_two(w, unit);
            if (!(std::fabs(own) >= 0x1p-1022) || !(std::fabs(own) <= DBL_MAX)) return false;
            const int64_t key = key_of(w);
            const double up = at_key(key + 1) - w, down = w - at_key(key - 1), shift = w - v;
            int side[2];
            for (int s = 0; s < 2; ++s) {
                const double g = (s == 0 ? up : -down) * 0.5;
                const double d = squares ? (shift + g) * ((w + v) + g) : shift + g;
                const double curve = (3 * ax + csize[n - 1] + cerror[n - 1]) * d * d + std::fabs(d * d * d);
                const double value = p.hi + (p.lo + slope * d);
                const double error = bound + std::fabs(d) * slope_error + curve +
                                     PLAIN_ROUNDING * (std::fabs(p.hi) + std::fabs(slope * d));
                side[s] = std::fabs(value) > error * TOLD_APART ? (value > 0.0 ? 1 : -1) : 0;
            }
            settled = side[0] != 0 && side[1] != 0 && side[0] != side[1];
            if (settled) x[i] = w, fine[i] = two_sum(v, -move);
            else if (w == v) return false;
            v = w;
        }
        if (!settled) return false;
    }
    for (int i = 0; i + 1 < n; ++i)
        if (!(x[i] > x[i + 1])) return false;  // intervals apart, in order
    return true;
}

}  // namespace tvk::linalg

namespace tvk::linalg {

// The same where the constant coefficient is exactly zero (the matrix's determinant, told
// exactly by the caller): zero is a root, the others those of p/x, which must not be zero too.
template <int N, Form F>
bool fast_roots_with_zero(const Bounded<DD>* c, int unit, bool real, double* x, DD* fine) {
    double y[3];
    DD f[3];
    if (!fast_roots<N - 1, F>(c + 1, unit, real, y, f)) return false;
    int k = 0;
    for (int i = 0; i < N - 1; ++i) {
        if (y[i] == 0.0) return false;
        if (k == i && y[i] < 0.0) x[k] = 0.0, fine[k++] = {};
        x[k] = y[i], fine[k++] = f[i];
    }
    if (k == N - 1) x[k] = 0.0, fine[k] = {};
    return true;
}

// The fast path of a block at unit scale 2^unit, the formula of its polynomial's coefficients
// given: true where every root is settled (from the coefficients, or with zero a root where the
// determinant is told zero exactly), the results in own units and each root at unit scale to
// double-double (`fine`).
template <Form F, class Formula>
bool fast_path(const double (&at_unit)[3][3], int n, Formula&& formula, int unit, bool real, double* x, DD* fine) {
    Bounded<DD> c[3];
    bool settled = n == 3 ? (fast_coefficients<3>(at_unit, formula, c), fast_roots<3, F>(c, unit, real, x, fine))
                          : (fast_coefficients<2>(at_unit, formula, c), fast_roots<2, F>(c, unit, real, x, fine));
    if (!settled && sign_of(c[0]) == 0 && determinant_is_zero(at_unit, n))
        settled = n == 3 ? fast_roots_with_zero<3, F>(c, unit, real, x, fine) : fast_roots_with_zero<2, F>(c, unit, real, x, fine);
    if (settled)
        for (int i = 0; i < n; ++i) x[i] = times_power_of_two(x[i], unit);
    return settled;
}

// ---- roots with exponents carried, each in a frame of its own ----------------------------------------

// The polynomial seen at the scale 2^u of one result: p(2^t·y)/2^m in double-double, bounded,
// its leading coefficient in c[n] (t = u for roots, 2u for squares; m the exponent of its largest
// term at |y| = 1). The terms that hold a root of that scale are of about unit size; those far
// below it lose themselves below the range, which each bound takes (UNDERFLOW_LOSS).
struct Frame {
    Bounded<DD> c[4];
    int u = 0;
};
// e·2^-k as a double no smaller than it (e a bound, k at most a few below its exponent).
inline double bound_at(const Scaled& e, int k) {
    const double d = times_power_of_two(std::fabs(e.m.hi) + std::fabs(e.m.lo), int(std::clamp(long(e.e) - k, -1100L, 1100L)));
    return d * (1.0 + 0x1p-50) + 0x1p-1074;
}
inline Frame frame_of(const Bounded<Scaled>* c, int n, Form form, int u) {
    const int t = form == Form::Roots ? u : 2 * u;
    int m = t * n;  // the leading term's exponent
    for (int k = 0; k < n; ++k)
        if (c[k].v.m.hi != 0.0) m = std::max(m, exponent(c[k].v) + t * k);
    Frame f;
    f.u = u;
    for (int k = 0; k <= n; ++k) {
        const Scaled v = k == n ? scaled(1.0) : c[k].v;
        f.c[k] = {at_scale(v, m - t * k), (k == n ? 0.0 : bound_at(c[k].e, m - t * k)) + 2 * UNDERFLOW_LOSS};
    }
    return f;
}
// The sign of p at a point of the results' grid, as the frame tells it (0: not told).
inline int sign_in(const Frame& f, int n, Form form, const Point& pt) {
    const Bounded<DD> y = local_point<DD>(form, pt, 0.0, f.u);
    Bounded<DD> v = f.c[n];
    for (int k = n - 1; k >= 0; --k) v = v * y + f.c[k];
    return sign_of(v);
}

// Every root of a polynomial with exponents carried whose roots are real (r: approximations in
// its variable, largest first), each in the frame of its own scale: the double nearest it after
// one Newton step there, settled where p's signs at the midpoints beside that double differ and
// the doubles fall in strictly decreasing order, so that each interval holds one root. False
// where a root is not so settled (a cluster, a root outside the normal range), for the search;
// else the results and each root at scale 2^0 to double-double (`fine`).
inline bool framed_roots(const Bounded<Scaled>* c, int n, Form form, const Scaled* r, double* x, DD* fine) {
    for (int i = 0; i < n; ++i) {
        if (!(r[i].m.hi > 0.0) && (form == Form::Squares || r[i].m.hi == 0.0)) return false;
        const int e = exponent(r[i]);
        const int u = form == Form::Roots ? e : (e >= 0 ? e : e - 1) / 2;
        const Frame f = frame_of(c, n, form, u);
        const int t = form == Form::Roots ? u : 2 * u;
        // one Newton step on the frame's values from the approximation
        DD y = at_scale(r[i], t), p = f.c[n].v, dp = {0.0, 0.0};
        for (int k = n - 1; k >= 0; --k) dp = dp * y + p, p = p * y + f.c[k].v;
        if (dp.hi != 0.0 && std::isfinite(dp.hi)) y = y - p / dp;
        const DD root = form == Form::Roots ? y : y.hi > 0.0 ? sqrt(y) : DD{};
        const double w = times_power_of_two(root.hi + root.lo, u);
        if (!(std::fabs(w) >= 0x1p-1022) || !(std::fabs(w) <= DBL_MAX)) return false;
        const int64_t key = key_of(w);
        const int above = sign_in(f, n, form, midpoint_above(key)), below = sign_in(f, n, form, midpoint_above(key - 1));
        if (above == 0 || below == 0 || above == below || (i > 0 && !(w < x[i - 1]))) return false;
        x[i] = w;
        if (fine) fine[i] = times_power(root, u);
    }
    return true;
}

// ---- the search on the grid ------------------------------------------------------------------------------

// A root re-centred: the result (a double of the grid) nearest centre + z, or for squares
// √(centre² + z); at unit scale to double-double besides (`fine`).
inline double result_of(Form form, double centre, const DD& z, int unit, DD* fine) {
    const double c = times_power_of_two(centre, -unit);
    DD u = form == Form::Roots ? two_sum(c, z.hi) + z.lo : sqrt(two_prod(c, c) + z);
    if (fine) *fine = u;
    return times_power_of_two(u.hi + u.lo, unit);
}
inline double result_of(Form form, double centre, const Scaled& z, int, DD* fine) {
    Scaled u = scaled(centre);
    u = form == Form::Roots ? u + z : sqrt(times(u, u) + z);
    if (fine) *fine = u.m.hi == 0.0 ? DD{} : at_scale(u, 0);
    return rounded(u);
}

// A root known only to a grid coarser than unit scale's doubles (a value below the normal range
// as stored) made as fine as the vectors need: Newton's steps on the polynomial at unit scale in
// double-double, each kept only while it stays within [lo, hi], where the signs placed the root.
inline DD polished(const Bounded<DD>* c, int n, DD x, double lo, double hi) {
    for (int step = 0; step < 4; ++step) {
        DD p = {1.0, 0.0}, dp = {0.0, 0.0};
        for (int k = n - 1; k >= 0; --k) dp = dp * x + p, p = p * x + c[k].v;
        if (dp.hi == 0.0) break;
        const DD next = x - p / dp;
        if (!(next.hi >= lo && next.hi <= hi) || (next.hi == x.hi && next.lo == x.lo)) break;
        x = next;
    }
    return x;
}

template <class T>
class RootSearch {
public:
    RootSearch(const Problem<T>& pb, Kind kind) : pb_(pb), kind_(kind) {
        locals_[0].centre = 0.0;
        std::copy(pb.c, pb.c + pb.n, locals_[0].c);
        count_ = 1;
    }

    // The rounding of root k (largest first) on the grid of the results, searched from a
    // guess: the least key whose upper midpoint the root does not lie beyond; a root on that
    // midpoint goes to the even of the two doubles. `fine`: the root at unit scale, as nearly
    // as the search knows it.
    double find(int k, double guess, DD* fine) {
        int64_t lo = -INFINITE_KEY - 1, hi = INFINITE_KEY;  // the root lies beyond M(lo), not beyond M(hi)
        bool bracketed_below = false, bracketed_above = false, tie = false;
        guess = steered(k, guess);
        int64_t g = std::isfinite(guess) ? key_of(guess) : 0;
        uint64_t step = 1;
        // keys apart by up to 2^64: differences taken unsigned
        auto width = [&] { return uint64_t(hi) - uint64_t(lo); };
        auto middle = [&] { return lo + int64_t(width() / 2); };
        while (width() > 1) {
            g = std::clamp(g, lo + 1, hi - 1);
            const Place place = compare(k, g);
            if (place == Place::Beyond) {
                lo = g, bracketed_below = true;
                g = bracketed_above || step >= width() ? middle() : lo + int64_t(step);
            } else {
                hi = g, bracketed_above = true, tie = place == Place::At;
                g = bracketed_below || step >= width() ? middle() : hi - int64_t(step);
            }
            step = std::min(step * 2, uint64_t(1) << 62);
            if (fresh_) {  // a polynomial centred exactly nearby: its value steers the search
                fresh_ = false;
                const double better = steered(k, at_key(g));
                if (std::isfinite(better)) g = key_of(better), step = 1;
            }
        }
        const int64_t key = tie ? even_of(hi) : hi;
        const double x = at_key(key);
        if (fine) {
            *fine = {times_power_of_two(x, -(pb_.unit)), 0.0};
            const double ulp = at_key(key + 1) - x;
            for (int i = count_ - 1; i >= 0; --i) {  // a centre's value within an ulp of it
                DD f;
                if (std::fabs(candidate(i, k, &f) - x) <= ulp) {
                    *fine = f;
                    break;
                }
            }
        }
        return x;
    }

private:
    enum class Place { Beyond, At, Within };

    // Where root k lies against the midpoint above the double of key j.
    Place compare(int k, int64_t j) {
        for (int i = 0; i < seen_count_; ++i)
            if (seen_[i].key == j) return place_of(k, seen_[i].above, seen_[i].zeros);
        int above = 0, zeros = 0;
        count_at(midpoint_above(j), above, zeros);
        if (seen_count_ < MEMORY) seen_[seen_count_++] = {j, above, zeros};
        return place_of(k, above, zeros);
    }
    static Place place_of(int k, int above, int zeros) {
        return above >= k + 1 ? Place::Beyond : above + zeros >= k + 1 ? Place::At : Place::Within;
    }

    // How many roots lie above a point, and its multiplicity as a root: the sign changes of
    // (p, p', p''/2, 1) there, zeros dropped, where every root is real; the sign of p where one is.
    void count_at(const Point& pt, int& above, int& zeros) {
        const int n = pb_.n, need = kind_ == Kind::AllReal ? n : 1;
        if (pb_.form == Form::Squares && (pt.x < 0.0 || (pt.x == 0.0 && pt.gap < 0.0))) {
            above = n, zeros = 0;  // below zero, below every square root
            return;
        }
        int s[4] = {0, 0, 0, 1};
        signs_at(pt, need, s);
        if (kind_ == Kind::OneReal) {
            above = s[0] < 0 ? 1 : 0, zeros = s[0] == 0 ? 1 : 0;
            return;
        }
        s[n] = 1;
        zeros = 0;
        while (zeros < n && s[zeros] == 0) ++zeros;
        above = 0;
        for (int i = zeros, last = s[zeros]; i <= n; ++i)
            if (s[i] != 0) above += s[i] != last, last = s[i];
    }

    // The signs of p, p', p''/2 at a point (the first `need`): by the filter on the polynomial
    // centred nearest it; on one centred exactly at its double, made where none is; else exactly.
    void signs_at(const Point& pt, int need, int* s) {
        int order[LOCALS];
        for (int i = 0; i < count_; ++i) order[i] = i;
        std::sort(order, order + count_, [&](int a, int b) {
            return std::fabs(pt.x - locals_[a].centre) < std::fabs(pt.x - locals_[b].centre);
        });
        bool centred = false;
        for (int i = 0; i < count_; ++i) {
            centred |= locals_[order[i]].exact && locals_[order[i]].centre == pt.x;
            if (told(locals_[order[i]], pt, need, s)) return;
        }
        if (!centred && count_ + 1 < LOCALS && std::isfinite(pt.x)) {
            // with the exact coefficients themselves rounded (centre 0), which hold the roots near
            // zero, a zero root exactly
            if (count_ == 1) locals_[count_++] = exact_local<T>(exact(), pb_.form, 0.0, pb_.unit);
            if (pt.x != 0.0) locals_[count_++] = exact_local<T>(exact(), pb_.form, pt.x, pb_.unit);
            fresh_ = true;
            if (told(locals_[count_ - 1], pt, need, s)) return;
        }
        exact_signs(exact(), pb_.form, pt, s);
    }

    // Root k as the exact polynomial centred nearest to it tells it (a root far from a centre
    // loses its own digits to the centre's), from x.
    double steered(int k, double x) {
        for (int round = 0; round < 3; ++round) {
            const int near = nearest_exact(x);
            if (near == 0) return x;
            const double better = candidate(near, k, nullptr);
            if (!std::isfinite(better)) return x;
            if (nearest_exact(better) == near) return better;
            x = better;
        }
        return x;
    }

    // The exact polynomial centred nearest x (0 where there is none).
    int nearest_exact(double x) const {
        int best = 0;
        for (int i = 1; i < count_; ++i)
            if (best == 0 || std::fabs(x - locals_[i].centre) < std::fabs(x - locals_[best].centre)) best = i;
        return best;
    }

    // The signs by the filter on one polynomial: at unit scale, and for one centred exactly, with
    // exponents carried where unit scale leaves a sign untold (a point below its range, say).
    bool told(const Local<T>& l, const Point& pt, int need, int* s) const {
        if (told_in(l.c, l.centre, pb_.unit, pt, need, s)) return true;
        return std::is_same_v<T, DD> && l.exact && told_in(l.carried, l.centre, 0, pt, need, s);
    }
    template <class U>
    bool told_in(const Bounded<U>* c, double centre, int unit, const Point& pt, int need, int* s) const {
        Bounded<U> q[3];
        taylor(c, pb_.n, local_point<U>(pb_.form, pt, centre, unit), q);
        for (int k = 0; k < need; ++k)
            if ((s[k] = sign_of(q[k])) == 0) return false;
        return true;
    }

    // Root k of the polynomial centred at locals_[i], as a result (NaN where it finds none).
    double candidate(int i, int k, DD* fine) {
        Local<T>& l = locals_[i];
        if (!l.approximated) approximate(l.c, pb_.n, l.roots, kind_ == Kind::AllReal), l.approximated = true;
        return result_of(pb_.form, l.centre, l.roots[kind_ == Kind::AllReal ? k : 0], pb_.unit, fine);
    }

    const ExactPolynomial& exact() {
        if (!have_exact_) exact_ = pb_.exact(*pb_.stored, pb_.n), have_exact_ = true;
        return exact_;
    }

    static constexpr int LOCALS = 6, MEMORY = 64;
    const Problem<T>& pb_;
    Kind kind_;
    Local<T> locals_[LOCALS];
    int count_ = 0;
    bool fresh_ = false;
    ExactPolynomial exact_;
    bool have_exact_ = false;
    struct Seen {
        int64_t key;
        int above, zeros;
    };
    Seen seen_[MEMORY];
    int seen_count_ = 0;
};

}  // namespace tvk::linalg
