// The complex forms of the one-operand functions. Each is its written formula wherever
// the formula's intermediate values stay in range, so ordinary arguments give exactly
// the formula's bits. Where an intermediate would overflow or underflow although the
// result is representable (the square of 1e200, exp(710) times sin(0), cosh(400)
// squared), the result is computed another way instead of collapsing to 0, inf or NaN.
#include <cfloat>
#include <cmath>

#include "mathematics/unary_rules.h"

namespace tvk {

namespace {

// ln(10), the divisor of the decimal logarithm.
constexpr double LN_10 = 2.302585092994046;

// The sine and cosine of one argument from one call.
struct SinCos {
    double s, c;
    explicit SinCos(double x) { ::sincos(x, &s, &c); }
};

// re^2 + im^2 is a normal number: the written formulas may square directly.
bool squares_in_range(double s) { return s >= DBL_MIN && s <= DBL_MAX; }

bool finite_pair(double re, double im) { return std::isfinite(re) && std::isfinite(im); }

// The formula of the square root, with its squares formed directly.
ComplexValue sqrt_formula(double re, double im) {
    double r = std::sqrt(re * re + im * im);
    double t = std::sqrt((r - re) * 0.5);
    return {std::sqrt((re + r) * 0.5), im < 0.0 ? -t : t};
}

// (a + bi) / (c + di) without scaling.
ComplexValue divide_plain(double a, double b, double c, double d) {
    double den = c * c + d * d;
    return {(a * c + b * d) / den, (b * c - a * d) / den};
}

// h · f, where h is sinh(x) or cosh(x): the plain product while h is finite. Where h
// overflowed for a finite x, |h| is e^|x| / 2 to double precision: the halves multiplied
// one after the other keep a representable product finite, and a zero factor gives a
// zero (of the product's sign) instead of inf · 0.
double hyperbolic_times(double h, double x, double f) {
    if (std::isfinite(h) || !std::isfinite(x)) return h * f;
    if (f == 0.0) return std::copysign(1.0, h) * f;
    double half = std::exp(std::fabs(x) * 0.5);
    return ((std::copysign(0.5, h) * f) * half) * half;
}

}  // namespace

ComplexValue complex_exp(double re, double im) {
    SinCos t(im);
    double e = std::exp(re);
    if (std::isfinite(e) || !std::isfinite(re)) return {t.c * e, e * t.s};
    // exp(re) overflowed: the two halves multiplied one after the other keep a
    // representable result (cos near a zero) finite, and a zero sine stays zero.
    double h = std::exp(re * 0.5);
    return {(t.c * h) * h, t.s == 0.0 ? t.s : (h * t.s) * h};
}

ComplexValue complex_log(double re, double im) {
    double s = re * re + im * im;
    double angle = std::atan2(im, re);
    // The squares leave the normal range: the modulus comes from hypot instead.
    if (!squares_in_range(s) && finite_pair(re, im) && (re != 0.0 || im != 0.0)) return {std::log(std::hypot(re, im)), angle};
    return {std::log(s) * 0.5, angle};
}

ComplexValue complex_log10(double re, double im) {
    ComplexValue l = complex_log(re, im);
    return {l.re / LN_10, l.im / LN_10};
}

ComplexValue complex_sqrt(double re, double im) {
    double s = re * re + im * im;
    if (squares_in_range(s) || !finite_pair(re, im) || (re == 0.0 && im == 0.0)) return sqrt_formula(re, im);
    // Scale by an even power of two so the larger part is near 1 (exact unless a much
    // smaller part falls below the subnormals, where it could not move the result), take
    // the formula there and scale back by half the power.
    int e = std::ilogb(std::fmax(std::fabs(re), std::fabs(im)));
    int k = -(e & ~1);
    ComplexValue v = sqrt_formula(std::ldexp(re, k), std::ldexp(im, k));
    return {std::ldexp(v.re, -k / 2), std::ldexp(v.im, -k / 2)};
}

ComplexValue complex_sin(double re, double im) {
    SinCos t(re);
    return {hyperbolic_times(std::cosh(im), im, t.s), hyperbolic_times(std::sinh(im), im, t.c)};
}

ComplexValue complex_cos(double re, double im) {
    SinCos t(re);
    return {hyperbolic_times(std::cosh(im), im, t.c), hyperbolic_times(std::sinh(im), im, -t.s)};
}

ComplexValue complex_sinh(double re, double im) {
    SinCos t(im);
    return {hyperbolic_times(std::sinh(re), re, t.c), hyperbolic_times(std::cosh(re), re, t.s)};
}

ComplexValue complex_cosh(double re, double im) {
    SinCos t(im);
    return {hyperbolic_times(std::cosh(re), re, t.c), hyperbolic_times(std::sinh(re), re, t.s)};
}

// For |y| beyond about 355 cosh(y)^2 overflows while tan(x + iy) tends to +-i:
// the real part is 4 sin x cos x e^(-2|y|) to double precision and the imaginary
// part rounds to sign(y).
ComplexValue complex_tan(double re, double im) {
    SinCos t(re);
    double ch = std::cosh(im), sh = std::sinh(im);
    double a = t.s * ch, b = t.c * sh, c = t.c * ch, d = -t.s * sh;
    if (std::isfinite(c * c + d * d) || !finite_pair(re, im)) return divide_plain(a, b, c, d);
    return {(4.0 * t.s * t.c) * std::exp(-2.0 * std::fabs(im)), std::copysign(1.0, im)};
}

// tanh(x + iy) = -i tan(ix - y): the same limit with the parts' roles exchanged.
ComplexValue complex_tanh(double re, double im) {
    SinCos t(im);
    double ch = std::cosh(re), sh = std::sinh(re);
    double a = sh * t.c, b = ch * t.s, c = ch * t.c, d = sh * t.s;
    if (std::isfinite(c * c + d * d) || !finite_pair(re, im)) return divide_plain(a, b, c, d);
    return {std::copysign(1.0, re), (4.0 * t.s * t.c) * std::exp(-2.0 * std::fabs(re))};
}

double power_of_ten(int32_t n) {
    uint64_t m = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
    double f = (m & 1) ? 10.0 : 1.0, p = 10.0;
    for (m >>= 1; m; m >>= 1) {
        p = p * p;
        if (m & 1) f = f * p;
    }
    return n < 0 ? 1.0 / f : f;
}

}  // namespace tvk
