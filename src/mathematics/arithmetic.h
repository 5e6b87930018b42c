// Element rules of the arithmetic operations: one IEEE operation (or one C library
// call) per element, operands in the written order. +, -, * and / (with their complex
// forms) are the shared rules below the groups.
#pragma once

#include <cmath>
#include <cstdint>
#include <numeric>

#include "core/numbers.h"
#include "rules/arithmetic.h"

namespace tvk {

struct Power {
    double operator()(double a, double b) const { return std::pow(a, b); }
};
// The remainder truncated toward zero, with the sign of a.
struct Remainder {
    double operator()(double a, double b) const { return std::fmod(a, b); }
};

// Greatest common divisor of |int64(a)| and |int64(b)| by Euclid's algorithm, on the
// magnitudes as unsigned values: |-2^63| is 2^63 there, so the result is never negative.
struct Gcd {
    double operator()(double a, double b) const {
        uint64_t x = magnitude(saturating_int64(a)), y = magnitude(saturating_int64(b));
        while (y != 0) {
            uint64_t r = x % y;
            x = y;
            y = r;
        }
        return double(x);
    }
};

// Least common multiple of int64(a) and int64(b) as a non-negative value, 0 when either
// is 0. Computed exactly in 128 bits, so a multiple beyond the 64-bit range (operands
// at -2^63 included) is its nearest float rather than a wrapped product.
struct Lcm {
    double operator()(double a, double b) const {
        int64_t p = saturating_int64(a), q = saturating_int64(b);
        if (p == 0 || q == 0) return 0.0;
        uint64_t up = magnitude(p), uq = magnitude(q);
        unsigned __int128 m = static_cast<unsigned __int128>(up / std::gcd(up, uq)) * uq;
        return double(m);
    }
};

}  // namespace tvk
