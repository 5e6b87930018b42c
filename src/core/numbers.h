// Element value rules shared by several groups: the integer reading of a float, differences
// of two bounds kept free of overflow, exact scaling by powers of two, and whether values are
// all finite.
#pragma once
#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tvk {

// A float as a signed 64-bit integer: truncated toward zero, saturated at the type's
// limits, NaN as 0. The processor's truncating conversion gives INT64_MIN for NaN and
// for every value out of range, already the answer below -2^63; two selects fix the
// rest, without branches in the element loops.
inline int64_t saturating_int64(double v) {
    int64_t i = _mm_cvttsd_si64(_mm_set_sd(v));
    i = v >= 9223372036854775808.0 ? INT64_MAX : i;
    return v != v ? 0 : i;
}

// |v| as an unsigned value, exact for every v (2^63 for INT64_MIN).
inline uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

// A power of two s (1, 1/2, 1/4, ...) under which (hi·s − lo·s)·factor stays finite
// for finite bounds: 1 wherever the plain difference and product already are, so
// ordinary arguments keep their bits; elsewhere a formula run on the scaled bounds and
// divided by s gives the same rounded values without overflow (a power of two scales
// exactly away from the subnormals). Non-finite bounds give 1. factor >= 1, finite.
inline double span_scale(double lo, double hi, double factor = 1.0) {
    double s = 1.0;
    if (!std::isfinite(lo) || !std::isfinite(hi)) return s;
    while (!std::isfinite((hi * s - lo * s) * factor)) s *= 0.5;
    return s;
}

// v·2^k rounded once, as ldexp gives it: one product where 2^k is a normal double (a
// library call per element would cost more than the folds that scale).
inline double times_power_of_two(double v, int k) {
    if (k < -1022 || k > 1023) return std::ldexp(v, k);
    return v * std::bit_cast<double>(uint64_t(k + 1023) << 52);
}

// Whether none of the n values is an infinity or NaN: such values take their own paths
// through the fits and the small-matrix formulas.
inline bool all_finite(const double* v, size_t n) {
    return std::all_of(v, v + n, [](double x) { return std::isfinite(x); });
}

}  // namespace tvk
