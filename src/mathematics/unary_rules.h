// Element rules of the one-operand functions: each maps one element (or, for the complex
// forms, one (re, im) pair) and nothing else; the one-operand map runs them. The
// transcendental rules are the C library's functions, so an element gives exactly what
// that library gives for it.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/complex_binary.h"

namespace tvk {

inline uint64_t bits_of(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
inline double from_bits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline constexpr uint64_t SIGN_BIT = 0x8000000000000000ull;
inline constexpr uint64_t MAGNITUDE_BITS = 0x7FFFFFFFFFFFFFFFull;
inline constexpr uint64_t INFINITY_BITS = 0x7FF0000000000000ull;

// ---- the C library, one call per element ------------------------------------------
template <double (*F)(double)>
struct Libm {
    double operator()(double x) const { return F(x); }
};
using Sin = Libm<::sin>;
using Cos = Libm<::cos>;
using Tan = Libm<::tan>;
using Asin = Libm<::asin>;
using Acos = Libm<::acos>;
using Atan = Libm<::atan>;
using Sinh = Libm<::sinh>;
using Cosh = Libm<::cosh>;
using Tanh = Libm<::tanh>;
using Asinh = Libm<::asinh>;
using Acosh = Libm<::acosh>;
using Exp = Libm<::exp>;
using Expm1 = Libm<::expm1>;
using Log = Libm<::log>;
using Log2 = Libm<::log2>;
using Log10 = Libm<::log10>;
using Log1p = Libm<::log1p>;
using Cbrt = Libm<::cbrt>;
// The integral parts: runs of them use the processor's rounding instruction where it has
// one (exact, like the library).
struct Floor : Libm<::floor> {
    void run(const double* in, double* out, size_t n) const;
};
struct Ceil : Libm<::ceil> {
    void run(const double* in, double* out, size_t n) const;
};
struct Trunc : Libm<::trunc> {
    void run(const double* in, double* out, size_t n) const;
};
// Nearest integer, halves to even (the default rounding mode, which the module never changes).
using Rint = Libm<::rint>;
// Nearest integer, halves away from zero.
using RoundHalfAway = Libm<::round>;

// ---- arithmetic rules -----------------------------------------------------------------
// The hardware's IEEE square root directly: the library call's error-reporting branch for
// negative arguments would only set errno, which nothing reads.
struct Sqrt {
    double operator()(double x) const {
#if defined(__SSE2__)
        return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x)));
#else
        return std::sqrt(x);
#endif
    }
    // Two lanes at a time: the same correctly rounded root.
    void run(const double* in, double* out, size_t n) const;
};
// Written out rather than the library's atanh, in this order, for |x| with the sign
// restored: atanh is odd, and the formula near -1 (1 - x rounded) is not.
struct Atanh {
    double operator()(double x) const {
        double a = std::fabs(x);
        return std::copysign(std::log1p((a + a) / (1.0 - a)) * 0.5, x);
    }
};
// +0.0 for both zeros and NaN.
struct Sign {
    double operator()(double x) const { return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0; }
};
struct Square {
    double operator()(double x) const { return x * x; }
};
struct Reciprocal {
    double operator()(double x) const { return 1.0 / x; }
};
struct Deg2Rad {
    double operator()(double x) const { return x * 0.017453292519943295; }
};
struct Rad2Deg {
    double operator()(double x) const { return x * 57.29577951308232; }
};

// ---- bit rules ----------------------------------------------------------------------------
// The sign bit flipped (negation, conjugation): NaN payloads kept.
struct FlipSign {
    double operator()(double x) const { return from_bits(bits_of(x) ^ SIGN_BIT); }
};
// The sign bit cleared (absolute value).
struct ClearSign {
    double operator()(double x) const { return from_bits(bits_of(x) & MAGNITUDE_BITS); }
};
struct SignBit {
    double operator()(double x) const { return (bits_of(x) & SIGN_BIT) ? 1.0 : 0.0; }
};
// The neighbour toward +inf minus x: zeros step to the smallest subnormal, a negative x
// steps toward zero; NaN and +inf are their own neighbours.
struct Spacing {
    double operator()(double x) const {
        uint64_t b = bits_of(x);
        uint64_t next;
        if (x != x || b == INFINITY_BITS) next = b;
        else if ((b & MAGNITUDE_BITS) == 0) next = 1;
        else if (b & SIGN_BIT) next = b - 1;
        else next = b + 1;
        return from_bits(next) - x;
    }
};

// ---- rules with parameters ------------------------------------------------------------------
// sin(pi x) / (pi x), 1.0 at both zeros. Where pi x overflows, x is an integer far
// beyond 2^52 and sin(pi x) is 0: the result is 0.0, not sin(inf) = NaN.
struct Sinc {
    double operator()(double x) const {
        if (x == 0.0) return 1.0;
        double t = x * 3.141592653589793;
        if (std::isinf(t) && std::isfinite(x)) return 0.0;
        return std::sin(t) / t;
    }
};
// 1.0 above zero, 0.0 below, h0 itself at both zeros and NaN.
struct Heaviside {
    double h0;
    double operator()(double x) const { return x > 0.0 ? 1.0 : x < 0.0 ? 0.0 : h0; }
};
// Limited below by lo, then above by hi; a NaN at either step keeps the value before it,
// so a NaN bound imposes no limit and a NaN element takes the bounds.
struct Clip {
    double lo, hi;
    double operator()(double x) const {
        double y = x > lo ? x : lo;
        if (y != y) y = x;
        double z = y < hi ? y : hi;
        return z != z ? y : z;
    }
};

// 10^|n| by square-and-multiply over the bits of |n| from the lowest, inverted for a
// negative n: exact for 0 <= n <= 22, +inf from 309 on, 0.0 from -309 down.
double power_of_ten(int32_t n);

// Rounding at a decimal scale: R(x * f) / f with halves away from zero. Where that
// formula has nothing to round it leaves the element alone instead of manufacturing a
// value: where x * f is not finite or already integral in every digit (2^52 and
// beyond) x is kept, and where f itself underflowed to 0 a finite x becomes a zero of
// its sign.
struct RoundDigits {
    double f;
    double operator()(double x) const {
        if (f == 0.0) return std::isfinite(x) ? std::copysign(0.0, x) : x;
        double p = x * f;
        if (!(std::fabs(p) < 4503599627370496.0)) return x;
        return std::round(p) / f;
    }
};

// ---- complex forms: (re, im) -> (re, im) -----------------------------------------------------
// The written formulas wherever their intermediate values stay in range; where those
// would overflow or underflow for a result that is representable, the same value is
// computed another way (see unary_complex.cpp).
ComplexValue complex_exp(double re, double im);
ComplexValue complex_log(double re, double im);
ComplexValue complex_log10(double re, double im);
ComplexValue complex_sqrt(double re, double im);
ComplexValue complex_sin(double re, double im);
ComplexValue complex_cos(double re, double im);
ComplexValue complex_tan(double re, double im);
ComplexValue complex_sinh(double re, double im);
ComplexValue complex_cosh(double re, double im);
ComplexValue complex_tanh(double re, double im);

template <ComplexValue (*F)(double, double)>
struct ComplexRule {
    ComplexValue operator()(double re, double im) const { return F(re, im); }
};
using ComplexExp = ComplexRule<complex_exp>;
using ComplexLog = ComplexRule<complex_log>;
using ComplexLog10 = ComplexRule<complex_log10>;
using ComplexSqrt = ComplexRule<complex_sqrt>;
using ComplexSin = ComplexRule<complex_sin>;
using ComplexCos = ComplexRule<complex_cos>;
using ComplexTan = ComplexRule<complex_tan>;
using ComplexSinh = ComplexRule<complex_sinh>;
using ComplexCosh = ComplexRule<complex_cosh>;
using ComplexTanh = ComplexRule<complex_tanh>;

// |re + i im| as sqrt(re^2 + im^2) where that sum is a normal number, else by hypot:
// no overflow or underflow in between (the class's abs()).
struct ComplexMagnitude {
    double operator()(double re, double im) const {
        // An infinite part makes the magnitude infinite, whatever the other part holds.
        if (std::isinf(re) || std::isinf(im)) return INFINITY;
        double s = re * re + im * im;
        bool in_range = s >= 2.2250738585072014e-308 && s <= 1.7976931348623157e308;
        if (!in_range && std::isfinite(re) && std::isfinite(im) && (re != 0.0 || im != 0.0)) return std::hypot(re, im);
        return std::sqrt(s);
    }
};
// |re + i im| by the library's hypot: no overflow or underflow in between (the module's abs).
struct ComplexHypot {
    double operator()(double re, double im) const { return std::hypot(re, im); }
};

}  // namespace tvk
