// Approximations of a cubic's or a quadratic's roots: they steer the searches and settle
// nothing themselves. The closed form in doubles gives the fast path its starting values;
// `approximate` refines them with exponents carried for the search.
#pragma once
#include <algorithm>
#include <climits>
#include <cmath>

#include "linalg/polynomial.h"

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


// Plain values of each arithmetic, for starting values.
inline Scaled number(double v, int k, const Scaled*) {
    Scaled s = scaled(v);
    if (v != 0.0) s.e += k;
    return s;
}
template <class T>
T number(double v, int k = 0) {
    return number(v, k, (const T*)nullptr);
}
inline double as_double(const Scaled& x, int k) { return rounded(x, -k); }
inline bool is_zero(const Scaled& x) { return x.m.hi == 0.0; }
inline int exponent_of(const Scaled& x) { return exponent(x); }
inline bool below(const Scaled& x, const Scaled& y) { return (x - y).m.hi < 0.0; }
inline bool negative(const Scaled& x) { return x.m.hi < 0.0; }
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
    taylor(v, 3, number<T>(1.0), centre, q);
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
        // where it is the smaller beside the pair, from the pair's squared modulus
        // c1 + big·(c2 + big): −c0 over it (the closed form's value there is the pair's rounding)
        for (int i = 0; i < 3; ++i) {
            const T modulus = c[1].v + big * (c[2].v + big);
            if (is_zero(modulus) || !below(big * big, abs_of(modulus))) break;
            big = -c[0].v / modulus;
        }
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
        // where the root apart stands so far that p's cubic term is rounding beside the pair's
        const bool close = below(y * number<T>(1.0, 26), abs_of(k - big));
        if (close && below(y, abs_of(other[0] - other[1])) && !is_zero(far)) other[0] = far, other[1] = product / far;
    } else {
        other[0] = other[1] = k;
    }
    const T gap = abs_of(other[0] - other[1]);
    r[0] = big, r[1] = newton_step(c, 3, other[0], gap), r[2] = newton_step(c, 3, other[1], gap);
    std::sort(r, r + 3, [](const T& x, const T& y) { return below(y, x); });
    return true;
}


}  // namespace tvk::linalg
