// Element rules of the two-operand math functions: hypot, arctan2, ldexp, copysign
// and nextafter. Each is f(a, b) with a from the first operand; the broadcasting
// engine runs them on every path.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

namespace tvk {

struct Hypot {
    double operator()(double a, double b) const { return std::hypot(a, b); }
};

// The angle of the point (b, a): a plays the role of y.
struct Arctan2 {
    double operator()(double a, double b) const { return std::atan2(a, b); }
};

// The exponent of ldexp: b limited to the signed 32-bit range, then truncated toward
// zero; NaN counts as 0.
inline int ldexp_exponent(double b) {
    if (std::isnan(b)) return 0;
    if (b <= -2147483648.0) return INT32_MIN;
    if (b >= 2147483647.0) return INT32_MAX;
    return int(b);
}

// a × 2^n, rounded once (the C library's scalbn): exact where the result is representable,
// subnormal results rounded to nearest, and a zero or infinite a kept whatever n is. Where
// 2^n is itself a normal double one product is that single rounding.
struct Ldexp {
    double operator()(double a, double b) const {
        int n = ldexp_exponent(b);
        if (n >= -1022 && n <= 1023) return a * std::bit_cast<double>(uint64_t(n + 1023) << 52);
        return std::scalbn(a, n);
    }
};

// The magnitude bits of a with the sign bit of b; NaNs keep their payload.
struct Copysign {
    double operator()(double a, double b) const {
        uint64_t r = (std::bit_cast<uint64_t>(a) & 0x7FFF'FFFF'FFFF'FFFFull) |
                     (std::bit_cast<uint64_t>(b) & 0x8000'0000'0000'0000ull);
        return std::bit_cast<double>(r);
    }
};

// The double adjacent to a in the direction of b; b itself when they are equal (so
// nextafter(0.0, -0.0) is -0.0), and the one quiet NaN when either is NaN.
struct Nextafter {
    double operator()(double a, double b) const {
        if (std::isnan(a) || std::isnan(b)) return std::bit_cast<double>(0x7FF8'0000'0000'0000ull);
        if (a == b) return b;
        uint64_t u = std::bit_cast<uint64_t>(a);
        if (a == 0.0) return std::bit_cast<double>(a < b ? 0x1ull : 0x8000'0000'0000'0001ull);
        // Away from zero is one step up in the pattern, toward zero one step down.
        bool away = (a < b) == (a > 0.0);
        return std::bit_cast<double>(away ? u + 1 : u - 1);
    }
};

}  // namespace tvk
