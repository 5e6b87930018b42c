// Element rules of the bitwise group. Elements are read as signed 64-bit integers
// (the integer encoding the arithmetic group's gcd and lcm use: truncated toward
// zero, saturated at the type's limits, NaN as 0), combined as two's-complement
// words and stored back as the nearest float.
#pragma once
#include <cstdint>

#include "core/numbers.h"

namespace tvk {

// A shift count: the low six bits of the operand's integer, whatever its sign or size,
// so no count is ever outside 0..63.
inline unsigned shift_count(double c) { return unsigned(uint64_t(saturating_int64(c)) & 63u); }

struct BitwiseAnd {
    double operator()(double a, double b) const { return double(saturating_int64(a) & saturating_int64(b)); }
};
struct BitwiseOr {
    double operator()(double a, double b) const { return double(saturating_int64(a) | saturating_int64(b)); }
};
struct BitwiseXor {
    double operator()(double a, double b) const { return double(saturating_int64(a) ^ saturating_int64(b)); }
};
// Within the 64-bit word: bits moved past bit 63 are lost and the bit reaching bit 63
// is the sign (shifted as an unsigned word, so no shift is undefined).
struct LeftShift {
    double operator()(double a, double b) const {
        return double(int64_t(uint64_t(saturating_int64(a)) << shift_count(b)));
    }
};
// Arithmetic: copies of the sign bit fill in from the left.
struct RightShift {
    double operator()(double a, double b) const { return double(saturating_int64(a) >> shift_count(b)); }
};

struct BitwiseNot {
    double operator()(double v) const { return double(~saturating_int64(v)); }
};
// A logical not over the 1.0 / 0.0 encoding of truth values, without integer conversion.
struct Invert {
    double operator()(double v) const { return v == 0.0 ? 1.0 : 0.0; }
};

}  // namespace tvk
