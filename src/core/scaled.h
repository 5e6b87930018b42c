// Double-doubles that carry an exponent of their own: (m.hi + m.lo)·2^e, for values whose
// products and quotients would leave the double range (the cofactors of a matrix with
// entries from 1e-300 to 1e300). A value is kept with |m.hi| in [1, 2) after each sum, and
// below 16 after products, so no product of a few of them under- or overflows, and sums
// align their terms by the exponents.
#pragma once
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <algorithm>

#include "core/numbers.h"
#include "core/double_double.h"

namespace tvk {

// A zero's exponent: below every other, and the sum of a few of them stays an int.
constexpr int ZERO_EXPONENT = INT_MIN / 8;

struct Scaled {
    DD m;
    int e = ZERO_EXPONENT;  // a zero unless set
};

// A sum drops a term below 2^-ALIGN_LIMIT of another (their mantissas are below 16): it lies
// under 2^-116 of the sum, beneath the double-double rounding of 2^-104 that bounds it anyway.
constexpr int ALIGN_LIMIT = 120;

// m·2^e with m brought into [1, 2): an exact power of two, as m.hi is at least 2^-240 here
// (a difference of two aligned terms loses at most the 120 bits of their alignment and the
// 106 of their mantissas) and below 16, or a normal double below 2^1023 (2^-1023 is none).
[[gnu::always_inline]] inline Scaled normalised(DD m, int e) {
    if (m.hi == 0.0) return {{0.0, 0.0}, ZERO_EXPONENT};
    const uint64_t bits = std::bit_cast<uint64_t>(m.hi);
    const int k = int((bits >> 52) & 0x7ff) - 1023;  // m.hi is a normal double
    return {times_exact(m, std::bit_cast<double>(uint64_t(1023 - k) << 52)), e + k};
}

// A finite double as a mantissa in [1, 2) and its exponent (subnormals included).
inline Scaled scaled(double v) {
    if (v == 0.0) return {{v, 0.0}, ZERO_EXPONENT};  // of its sign
    if (!(std::fabs(v) >= 0x1p-1022)) return normalised({v * 0x1p64, 0.0}, -64);  // a subnormal
    if (std::fabs(v) >= 0x1p1023) return normalised({v * 0.5, 0.0}, 1);  // the top binade
    return normalised({v, 0.0}, 0);
}

[[gnu::always_inline]] inline Scaled operator-(Scaled x) { return {-x.m, x.e}; }

// The smaller term aligned to the larger by a power of two, selected without branches (which
// of two exponents is larger is no better than a coin's throw in a matrix of wide range).
[[gnu::always_inline]] inline Scaled operator+(Scaled x, Scaled y) {
    const bool swap = x.e < y.e;
    const DD big = swap ? y.m : x.m, small = swap ? x.m : y.m;
    const int e = swap ? y.e : x.e, d = std::max(swap ? x.e - y.e : y.e - x.e, -1022);
    const double align = d < -ALIGN_LIMIT ? 0.0 : std::bit_cast<double>(uint64_t(1023 + d) << 52);
    return normalised(big + times_exact(small, align), e);
}
[[gnu::always_inline]] inline Scaled operator-(Scaled x, Scaled y) { return x + (-y); }

// A product's mantissa is left in [1, 4) (or below 16 for a product of products, which the
// sums allow for); a zero keeps an exponent far below every other.
[[gnu::always_inline]] inline Scaled operator*(Scaled x, Scaled y) { return {x.m * y.m, x.e + y.e}; }

inline Scaled reciprocal(Scaled x) { return normalised(DD{1.0, 0.0} / x.m, -x.e); }

// How a value is read as a double at a scale 2^k: rounded to nearest, or its magnitude read for
// a bound, no smaller than it (Above), or from its high part alone where it lies below 2^k
// (Below: zero under 2^-1022 of 2^k, for comparing magnitudes of differing exponents). Above:
// |hi| + |lo| and the product by 1 + 2^-50 round by u = 2^-53 each, (1 + 2^-50)(1 − u)² > 1;
// below the normal range they round by 2^-1075 each instead, which the 2^-1074 added covers
// (a value past the clamp reads as 2^-1074, above it, or as an infinity).
enum class Reading { Nearest, Above, Below };
inline double read_at(const Scaled& x, int k, Reading how) {
    const int d = x.e - k;
    switch (how) {
    case Reading::Nearest:  // once: an infinity beyond the range, a subnormal or zero below it
        return rounded_at_scale(x.m, d);
    case Reading::Above: {
        const double v = times_power_of_two(std::fabs(x.m.hi) + std::fabs(x.m.lo), std::clamp(d, -1100, 1100));
        return v * (1.0 + 0x1p-50) + 0x1p-1074;
    }
    case Reading::Below:
        return d < -1022 ? 0.0 : std::fabs(x.m.hi) * std::bit_cast<double>(uint64_t(1023 + std::min(d, 1023)) << 52);
    }
    return 0.0;
}

// x·2^k rounded to a double.
inline double rounded(Scaled x, int k = 0) { return read_at(x, -k, Reading::Nearest); }

// A double-double as a mantissa in [1, 2) and its exponent (a subnormal high part included).
inline Scaled scaled(DD x) {
    if (x.hi == 0.0 || std::fabs(x.hi) >= 0x1p-1022) return normalised(x, 0);
    return normalised(times_exact(x, 0x1p64), -64);
}

// For starting values and frames: a quotient and a square root (of a value at least zero) in
// double-double, and the exponent of a value's magnitude.
inline Scaled operator/(Scaled x, Scaled y) { return normalised(x.m / y.m, x.e - y.e); }
inline Scaled sqrt(Scaled x) {
    x = normalised(x.m, x.e);
    if (x.m.hi <= 0.0) return scaled(0.0);
    const bool odd = x.e & 1;
    return normalised(sqrt(odd ? times_exact(x.m, 2.0) : x.m), (x.e - int(odd)) / 2);
}
inline int exponent(const Scaled& x) { return normalised(x.m, x.e).e; }
// x·2^k for k within the range of entries' exponents (a zero stays far below every other).
inline Scaled times_power(Scaled x, int k) { return {x.m, x.e + k}; }
// A normalised value whose exponent lies beyond ±SATURATED held there, so that products of a
// few such values keep an int and stay above a zero's exponent: a value so far beyond the range
// rounds to a zero or an infinity at any exponent past it.
constexpr int SATURATED = 1 << 26;
inline Scaled saturated(Scaled x) {
    if (x.m.hi != 0.0) x.e = std::clamp(x.e, -SATURATED, SATURATED);
    return x;
}
// x·2^-k as a double-double: an infinity or zero where that leaves the range.
inline DD at_scale(const Scaled& x, int k) {
    const int d = int(std::clamp(long(x.e) - k, -4000L, 4000L));
    return {times_power_of_two(x.m.hi, d), times_power_of_two(x.m.lo, d)};
}

// |x| / 2^k as a double, for x below 2^k.
inline double magnitude_below(Scaled x, int k) { return read_at(x, k, Reading::Below); }

}  // namespace tvk
