// Double-double arithmetic: a value carried as the unevaluated sum hi + lo of two doubles
// (|lo| at most half an ulp of hi), about 106 bits. Built from error-free transformations:
// a sum of exact products of doubles stays exact while it fits in 106 bits, and otherwise
// each operation rounds at about 2^-104 of its result.
#pragma once
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cmath>
#include <limits>

#include "core/numbers.h"

namespace tvk {

struct DD {
    double hi = 0.0, lo = 0.0;
};

// a + b = s + e exactly.
inline DD two_sum(double a, double b) {
    double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}
// The same where |a| >= |b| (or a is zero).
inline DD fast_two_sum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}
// a·b = p + e exactly, where the product neither overflows nor underflows.
inline DD two_prod(double a, double b) {
    double p = a * b;
    return {p, std::fma(a, b, -p)};
}

inline DD operator-(DD x) { return {-x.hi, -x.lo}; }
inline DD operator+(DD x, DD y) {
    DD s = two_sum(x.hi, y.hi), t = two_sum(x.lo, y.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}
inline DD operator-(DD x, DD y) { return x + (-y); }
inline DD operator+(DD x, double y) {
    DD s = two_sum(x.hi, y);
    return fast_two_sum(s.hi, s.lo + x.lo);
}
inline DD operator-(DD x, double y) { return x + (-y); }
// x + y within a few 2^-106 of |x| + |y| (operator+ is within as much of |x + y|): enough for
// terms of one sign, and where a bound is taken on the terms' magnitudes anyway.
inline DD add_loose(DD x, DD y) {
    DD s = two_sum(x.hi, y.hi);
    return fast_two_sum(s.hi, s.lo + (x.lo + y.lo));
}
// The sum of double-doubles within a few 2^-106 each of the sum of their magnitudes, as
// add_loose, but in one pass: the high parts summed without error, everything else summed
// plainly and added once. The terms may be unnormalised (their low parts a few ulps of the
// high ones).
template <size_t N>
DD sum_loose(const DD (&x)[N]) {
    double hi = x[0].hi, lo = x[0].lo;
    for (size_t i = 1; i < N; ++i) {
        DD s = two_sum(hi, x[i].hi);
        hi = s.hi, lo = lo + (s.lo + x[i].lo);
    }
    return fast_two_sum(hi, lo);
}
inline DD operator*(DD x, double y) {
    DD p = two_prod(x.hi, y);
    return fast_two_sum(p.hi, std::fma(x.lo, y, p.lo));
}
// x·2^k, exact: both parts scale alike.
inline DD times_exact(DD x, double power_of_two) { return {x.hi * power_of_two, x.lo * power_of_two}; }
inline DD operator*(DD x, DD y) {
    DD p = two_prod(x.hi, y.hi);
    return fast_two_sum(p.hi, std::fma(x.hi, y.lo, std::fma(x.lo, y.hi, p.lo)));
}
inline DD operator/(DD x, DD y) {  // one division: the remainder corrects the quotient
    double inverse = 1.0 / y.hi, q = x.hi * inverse;
    DD r = x - y * q;
    return fast_two_sum(q, r.hi * inverse);
}
inline DD sqrt(DD x) {
    if (!(x.hi > 0.0)) return {x.hi > 0.0 || x.hi == 0.0 ? 0.0 : std::sqrt(x.hi), 0.0};
    double s = std::sqrt(x.hi);
    return fast_two_sum(s, (std::fma(-s, s, x.hi) + x.lo) / (s + s));
}
inline DD fabs(DD x) { return x.hi < 0.0 ? -x : x; }
inline bool at_least_zero(DD x) { return x.hi >= 0.0; }
// √(x² + 1), the square not formed where it would overflow (1 is lost there anyway).
inline DD unit_hypot(DD x) { return std::fabs(x.hi) > 0x1p500 ? fabs(x) : sqrt(x * x + 1.0); }
// ad − bc of doubles, each product exact.
inline DD cross_dd(double a, double d, double b, double c) { return two_prod(a, d) - two_prod(b, c); }
inline double value(DD x) { return x.hi + x.lo; }
// v·2^k rounded once (as ldexp), mostly without a library call: v brought to [1, 2) by its
// own exponent, then multiplied once by a power of two that is a double (for a subnormal
// result, by 2^(k' + 64) exactly and then 2^-64). An infinity or NaN is itself, as a
// product with 2^k leaves it: its exponent field is no exponent to rebuild it from.
inline double scale_once(double v, int k) {
    if (k >= -1022 && k <= 1023) return v * std::bit_cast<double>(uint64_t(1023 + k) << 52);  // 2^k a double
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int own = int((bits >> 52) & 0x7ff) - 1023;
    if (own == 1024) return v;
    if (own == -1023) return times_power_of_two(v, k);  // a zero or subnormal v: rare
    const double unit = std::bit_cast<double>((bits & ~(uint64_t(0x7ff) << 52)) | (uint64_t(1023) << 52));  // ±[1, 2)
    const int e = own + k;
    if (e > 1023) return unit * INFINITY;
    if (e < -1076) return unit * 0.0;
    if (e >= -1022) return unit * std::bit_cast<double>(uint64_t(1023 + e) << 52);
    return unit * std::bit_cast<double>(uint64_t(1023 + e + 64) << 52) * 0x1p-64;
}

// (x.hi + x.lo)·2^k rounded once: an infinity beyond the range, and below the normal range
// the subnormal nearest it, not that nearest the 53-bit rounding of x (which rounds twice).
// x.lo is below an ulp of x.hi or so; a zero x.hi + x.lo keeps the sign of x.hi, and an
// infinity or NaN stays one.
inline double rounded_at_scale(DD x, int k) {
    const double v = x.hi + x.lo;
    double r = scale_once(v, k);
    // At 2^-1022 itself the largest subnormal may be nearer.
    if (!(std::fabs(r) <= 0x1p-1022)) return r;
    if (v == 0.0) return x.hi == 0.0 ? x.hi : v;  // a zero of x.hi's sign
    // At k >= 0 a result below the normal range comes from an x below it, where x.hi + x.lo is
    // exact and so is its scaling.
    if (k >= 0) return r;
    // r on the subnormal grid, as x.hi alone rounds to it; what x lies beyond r, at x's scale
    // and exactly, moves it by one step where it passes half a step, and a tie goes to the
    // even step
    r = times_power_of_two(x.hi, k);
    const double step = 0x1p-1074, back = times_power_of_two(r, -k);  // exact
    const DD rest = two_sum(x.hi - back, x.lo);
    const double half = times_power_of_two(1.0, -1075 - k);
    const bool odd = (std::bit_cast<uint64_t>(r) & 1) != 0;
    const bool tie = rest.lo == 0.0;
    if (rest.hi > half || (rest.hi == half && (rest.lo > 0.0 || (tie && odd)))) return r + step;
    if (rest.hi < -half || (rest.hi == -half && (rest.lo < 0.0 || (tie && odd)))) return r - step;
    return r;
}
// x·y − z·w, rounded once: within a few 2^-106 of the products' magnitudes, as the value of
// the double-double difference, but with the high parts' products exact and the low parts'
// terms summed plainly (the low parts may be unnormalised).
inline double cross_value(DD x, DD y, DD z, DD w) {
    DD p = two_prod(x.hi, y.hi), q = two_prod(z.hi, w.hi);
    DD s = two_sum(p.hi, -q.hi);
    double lo = (p.lo - q.lo) + (std::fma(x.hi, y.lo, x.lo * y.hi) - std::fma(z.hi, w.lo, z.lo * w.hi));
    return s.hi + (s.lo + lo);
}

// ---- scaling ------------------------------------------------------------------------------------

// x·2^k for both parts; k clamped so that it stays an int (beyond ±4000 the result is a zero or
// an infinity anyway).
inline DD times_power(DD x, long k) {
    int c = int(std::clamp(k, -4000L, 4000L));
    return {times_power_of_two(x.hi, c), times_power_of_two(x.lo, c)};
}
}  // namespace tvk
