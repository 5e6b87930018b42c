// Double-doubles that carry an exponent of their own: (m.hi + m.lo)·2^e, for values whose
// products and quotients would leave the double range (the cofactors of a matrix with
// entries from 1e-300 to 1e300). A value is kept with |m.hi| in [1, 2), so no product of two
// of them under- or overflows, and sums align their terms by the exponents.
#pragma once
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/numbers.h"
#include "linalg/double_double.h"

namespace tvk::linalg {

struct Scaled {
    DD m;
    int e = 0;
};

// A zero's exponent: below every other, and the sum of a few of them stays an int.
constexpr int ZERO_EXPONENT = INT_MIN / 8;

// A sum drops a term below 2^-ALIGN_LIMIT of another (their mantissas are below 4): it lies
// under 2^-118 of the sum, beneath the double-double rounding of 2^-104 that bounds it anyway.
constexpr int ALIGN_LIMIT = 120;

// m·2^e with m brought into [1, 2): an exact power of two, as m.hi is at least 2^-240 here
// (a difference of two aligned terms loses at most the 120 bits of their alignment and the
// 106 of their mantissas) and below 16.
inline Scaled normalised(DD m, int e) {
    if (m.hi == 0.0) return {{0.0, 0.0}, ZERO_EXPONENT};
    int k = std::ilogb(m.hi);
    return {times_exact(m, times_power_of_two(1.0, -k)), e + k};
}

// A finite double as a mantissa in [1, 2) and its exponent (subnormals included).
inline Scaled scaled(double v) {
    if (v == 0.0) return {{0.0, 0.0}, ZERO_EXPONENT};
    int k = std::ilogb(v);
    return {{times_power_of_two(v, -k), 0.0}, k};
}

inline Scaled operator-(Scaled x) { return {-x.m, x.e}; }

inline Scaled operator+(Scaled x, Scaled y) {
    if (x.e < y.e) std::swap(x, y);
    if (x.e - y.e > ALIGN_LIMIT) return x;
    return normalised(x.m + times_exact(y.m, times_power_of_two(1.0, y.e - x.e)), x.e);
}
inline Scaled operator-(Scaled x, Scaled y) { return x + (-y); }

inline Scaled operator*(Scaled x, Scaled y) {
    if (y.m.lo == 0.0) return normalised(x.m * y.m.hi, x.e + y.e);  // a double's mantissa
    return normalised(x.m * y.m, x.e + y.e);
}

inline Scaled reciprocal(Scaled x) { return normalised(DD{1.0, 0.0} / x.m, -x.e); }

// (x.hi + x.lo)·2^k rounded once: an infinity beyond the range, and below the normal range
// the subnormal nearest it (not that nearest the 53-bit rounding of x). x.lo is below an ulp
// of x.hi or so; a zero x.hi + x.lo keeps the sign of x.hi.
inline double rounded_at_scale(DD x, int k) {
    double v = x.hi + x.lo, r = times_power_of_two(v == 0.0 ? x.hi : v, k);
    if (!(std::fabs(r) < 0x1p-1022) || v == 0.0) return r;
    // r on the subnormal grid, as x.hi alone rounds to it: the rest, at x's scale, moves it
    // by one step where it passes half a step (a tie to the even step)
    r = times_power_of_two(x.hi, k);
    const double step = 0x1p-1074, back = times_power_of_two(r, -k);  // exact
    const double rest = (x.hi - back) + x.lo, half = times_power_of_two(1.0, -1075 - k);
    const bool odd = (std::bit_cast<uint64_t>(r) & 1) != 0;
    if (rest > half || (rest == half && odd)) return r + step;
    if (rest < -half || (rest == -half && odd)) return r - step;
    return r;
}

// x·2^k rounded to a double: an infinity beyond the range, a subnormal or zero below it.
inline double rounded(Scaled x, int k = 0) { return rounded_at_scale(x.m, x.e + k); }

// |x| / 2^k as a double (zero far below 2^k), to compare magnitudes of differing exponents.
inline double magnitude_below(Scaled x, int k) { return times_power_of_two(std::fabs(x.m.hi), x.e - k); }

}  // namespace tvk::linalg
