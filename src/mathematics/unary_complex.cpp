// The complex forms of the one-operand functions. Each is its written formula wherever
// the formula's intermediate values stay in range and its terms do not cancel, so
// ordinary arguments give exactly the formula's bits. Where an intermediate would
// overflow or underflow although the result is representable (the square of 1e200,
// exp(710) times sin(0), cosh(400) squared), the result is computed another way instead
// of collapsing to 0, inf or NaN; where a difference of the formula cancels (the small
// part of a square root, the logarithm near |z| = 1, the numerators of the tangents) the
// same value is taken from a form without the difference, so that every part keeps its
// digits and its sign.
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

// ln 2 in two parts: the high part has 32 trailing zero bits, so k · LN2_HI is exact.
constexpr double LN2_HI = 6.93147180369123816490e-01, LN2_LO = 1.90821492927058770002e-10;

// hypot scaled by 2^SUBNORMAL_SCALE when |z| is subnormal: exact, and a normal modulus.
constexpr int SUBNORMAL_SCALE = 1022;

// (r − |re|) below this share of r: the square root's small part, written as a difference,
// would lose more than a bit or two to cancellation.
constexpr double SQRT_CANCELS_BELOW = 0.25;

// |z|^2 in this range: log(|z|^2) / 2 loses more than a bit or two to the rounding of
// |z|^2, which is corrected there.
constexpr double LOG_NEAR_ONE_LOW = 0.75, LOG_NEAR_ONE_HIGH = 1.3125;

// A tangent's numerator p + q is kept as written while it keeps this share of |p| + |q|
// (no cancellation to speak of) and is not so small that its products were subnormal.
constexpr double TANGENT_KEEPS = 0.5;
constexpr double TANGENT_TINY = 4 * DBL_MIN;

// a + b = s + err exactly.
struct TwoSum {
    double s, err;
    TwoSum(double a, double b) : s(a + b) {
        double bb = s - a;
        err = (a - (s - bb)) + (b - bb);
    }
};

// x * x − p exactly, for p the rounded x * x (Dekker's split; |x| far below 2^996).
double square_error(double x, double p) {
    double c = 134217729.0 * x;  // 2^27 + 1
    double hi = c - (c - x), lo = x - hi;
    return ((hi * hi - p) + (hi + hi) * lo) + lo * lo;
}

// log(re^2 + im^2) / 2 for |z|^2 = s near 1, where the written form loses digits to the
// rounding of s. Away from 1 by more than 2^-20, log(s) is corrected by the rounding
// errors of s (the squares' and the sum's, found exactly) divided by s: the first-order
// term of log(1 + d / s), all that is left of it at this precision. Closer, where log(s)
// itself cancels against that correction, log1p takes re^2 + im^2 − 1 summed from its
// exact parts (two passes of error-free sums carry each rounding error to the next
// term; the final plain sum then rounds as if it had about three times the precision).
double log_modulus_near_one(double re, double im) {
    double p = re * re, q = im * im;
    TwoSum s(p, q);
    double pe = square_error(re, p), qe = square_error(im, q);
    if (std::fabs(s.s - 1.0) >= 0x1p-20) return (std::log(s.s) + (s.err + (pe + qe)) / s.s) * 0.5;
    double t[5] = {-1.0, p, q, pe, qe};
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 1; i < 5; ++i) {
            TwoSum e(t[i], t[i - 1]);
            t[i] = e.s;
            t[i - 1] = e.err;
        }
    }
    return std::log1p(t[4] + (((t[0] + t[1]) + t[2]) + t[3])) * 0.5;
}

// The square root's formula, with its squares formed directly, and its parts named by
// size: big = sqrt((r + |re|) / 2), the real part when re >= 0 and the imaginary part's
// magnitude otherwise; small the other one. Where the written small part cancels it is
// |im| / (2 big) instead, the same value without the cancellation.
struct RootParts {
    double big, small;
    bool divided;  // small is |im| / (2 big)
};
RootParts root_parts(double re, double im) {
    double r = std::sqrt(re * re + im * im), a = std::fabs(re);
    double big = std::sqrt((r + a) * 0.5);
    double d = r - a;
    if (d < SQRT_CANCELS_BELOW * r) return {big, std::fabs(im) / (2.0 * big), true};
    return {big, std::sqrt(d * 0.5), false};
}

// The parts placed by the signs: the imaginary part negative only for im < 0.
ComplexValue place_root(double re, double im, RootParts p) {
    if (re >= 0.0) return {p.big, im < 0.0 ? -p.small : p.small};
    return {p.small, im < 0.0 ? -p.big : p.big};
}

// The formula of the square root, with its squares formed directly (non-finite parts).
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

// One part of a tangent's quotient: the written numerator p + q over the written
// denominator den, unless p and q cancel (or are too small to have been formed
// accurately), where the quotient's exact form takes its place: both simplified by
// cosh^2 − sinh^2 = 1 and sin^2 + cos^2 = 1, with fewer roundings.
double tangent_part(double p, double q, double den, double exact, double exact_den) {
    double n = p + q;
    if (std::fabs(n) >= TANGENT_KEEPS * (std::fabs(p) + std::fabs(q)) && std::fabs(n) >= TANGENT_TINY) return n / den;
    return exact / exact_den;
}

// h · f, where h is sinh(x) or cosh(x): the plain product while h is finite. Where h
// overflowed for a finite x, |h| is e^|x| / 2 to double precision: the factors of e^|x|
// multiplied one after the other keep a representable product finite (halves, or
// quarters where the half overflows too; f first, so that a subnormal f is scaled up
// before it is halved), and a zero factor gives a zero (of the product's sign) instead
// of inf · 0.
double hyperbolic_times(double h, double x, double f) {
    if (std::isfinite(h) || !std::isfinite(x)) return h * f;
    if (f == 0.0) return std::copysign(1.0, h) * f;
    double half = std::exp(std::fabs(x) * 0.5);
    if (std::isfinite(half)) return ((f * half) * std::copysign(0.5, h)) * half;
    double quarter = std::exp(std::fabs(x) * 0.25);
    return ((((f * quarter) * std::copysign(0.5, h)) * quarter) * quarter) * quarter;
}

}  // namespace

ComplexValue complex_exp(double re, double im) {
    SinCos t(im);
    double e = std::exp(re);
    if (std::isfinite(e) || !std::isfinite(re)) return {t.c * e, e * t.s};
    // exp(re) overflowed: its halves (or quarters, where a half overflows too) multiplied
    // one after the other keep a representable result (cos near a zero) finite, and a zero
    // sine stays zero.
    double h = std::exp(re * 0.5);
    if (std::isfinite(h)) return {(t.c * h) * h, t.s == 0.0 ? t.s : (h * t.s) * h};
    double q = std::exp(re * 0.25);
    return {(((t.c * q) * q) * q) * q, t.s == 0.0 ? t.s : (((q * t.s) * q) * q) * q};
}

ComplexValue complex_log(double re, double im) {
    double s = re * re + im * im;
    double angle = std::atan2(im, re);
    if (squares_in_range(s)) {
        if (s > LOG_NEAR_ONE_LOW && s < LOG_NEAR_ONE_HIGH) return {log_modulus_near_one(re, im), angle};
        return {std::log(s) * 0.5, angle};
    }
    if (finite_pair(re, im) && (re != 0.0 || im != 0.0)) {
        // The squares leave the normal range: the modulus comes from hypot, and a subnormal
        // modulus (too few bits) from the parts scaled up by a power of two.
        double h = std::hypot(re, im);
        if (h >= DBL_MIN) return {std::log(h), angle};
        double scaled = std::hypot(std::ldexp(re, SUBNORMAL_SCALE), std::ldexp(im, SUBNORMAL_SCALE));
        return {(std::log(scaled) - SUBNORMAL_SCALE * LN2_LO) - SUBNORMAL_SCALE * LN2_HI, angle};
    }
    return {std::log(s) * 0.5, angle};
}

ComplexValue complex_log10(double re, double im) {
    ComplexValue l = complex_log(re, im);
    return {l.re / LN_10, l.im / LN_10};
}

ComplexValue complex_sqrt(double re, double im) {
    if (squares_in_range(re * re + im * im)) return place_root(re, im, root_parts(re, im));
    if (!finite_pair(re, im) || (re == 0.0 && im == 0.0)) return sqrt_formula(re, im);
    // Scale by an even power of two so the larger part is near 1, take the formula there
    // and scale back by half the power. The small part is |im| / (2 big) of the original
    // im wherever scaling im was inexact (a much smaller part pushed below the subnormals)
    // or the small part cancels, so its bits and its sign survive.
    int e = std::ilogb(std::fmax(std::fabs(re), std::fabs(im)));
    int k = -(e & ~1);
    double scaled_im = std::ldexp(im, k);
    RootParts p = root_parts(std::ldexp(re, k), scaled_im);
    double big = std::ldexp(p.big, -k / 2);
    bool exact = std::ldexp(scaled_im, -k) == im;
    double small = p.divided || !exact ? std::fabs(im) / (2.0 * big) : std::ldexp(p.small, -k / 2);
    return place_root(re, im, {big, small, p.divided || !exact});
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

// tan(x + iy) = (sin x cos x + i sinh y cosh y) / (cos^2 x + sinh^2 y):
// the written real numerator, sin x cos x (cosh^2 y − sinh^2 y), cancels from |y| near 1
// on and takes its exact form there. For |y| beyond about 355 the squares overflow while
// tan(x + iy) tends to +-i: the real part is 4 sin x cos x e^(-2|y|) to double precision
// and the imaginary part rounds to sign(y).
ComplexValue complex_tan(double re, double im) {
    SinCos t(re);
    double ch = std::cosh(im), sh = std::sinh(im);
    double a = t.s * ch, b = t.c * sh, c = t.c * ch, d = -t.s * sh;
    if (!finite_pair(re, im)) return divide_plain(a, b, c, d);
    double den = c * c + d * d, exact_den = t.c * t.c + sh * sh;
    if (!std::isfinite(den) || !std::isfinite(exact_den))
        return {(4.0 * t.s * t.c) * std::exp(-2.0 * std::fabs(im)), std::copysign(1.0, im)};
    return {tangent_part(a * c, b * d, den, t.s * t.c, exact_den), tangent_part(b * c, -(a * d), den, sh * ch, exact_den)};
}

// tanh(x + iy) = -i tan(ix - y): the same forms with the parts' roles exchanged.
ComplexValue complex_tanh(double re, double im) {
    SinCos t(im);
    double ch = std::cosh(re), sh = std::sinh(re);
    double a = sh * t.c, b = ch * t.s, c = ch * t.c, d = sh * t.s;
    if (!finite_pair(re, im)) return divide_plain(a, b, c, d);
    double den = c * c + d * d, exact_den = t.c * t.c + sh * sh;
    if (!std::isfinite(den) || !std::isfinite(exact_den))
        return {std::copysign(1.0, re), (4.0 * t.s * t.c) * std::exp(-2.0 * std::fabs(re))};
    return {tangent_part(a * c, b * d, den, sh * ch, exact_den), tangent_part(b * c, -(a * d), den, t.s * t.c, exact_den)};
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
