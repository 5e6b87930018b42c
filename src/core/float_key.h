// Floats as unsigned keys whose integer order is an order of the values, for the radix
// sorts, the selections and the sets. No branch: passes over the data vectorise.
#pragma once
#include <bit>
#include <cstdint>

namespace tvk {

namespace key_detail {
constexpr uint64_t SIGN = uint64_t(1) << 63;
// Negative patterns reversed below the positive ones.
inline uint64_t monotonic(uint64_t b) { return b ^ (uint64_t(int64_t(b) >> 63) | SIGN); }
}  // namespace key_detail

// The total order of the bit patterns: negative NaNs, -inf, the negative numbers, -0.0,
// +0.0, the positive numbers, +inf, positive NaNs. Equal keys are identical bits.
inline uint64_t total_key(double x) { return key_detail::monotonic(std::bit_cast<uint64_t>(x)); }
inline double from_total_key(uint64_t k) {
    return std::bit_cast<double>(k & key_detail::SIGN ? k ^ key_detail::SIGN : ~k);
}

// The order of a < b with every NaN after every number: both zeros take the key of +0.0
// and every NaN the one key above all others. Equal keys are `same_value`.
inline uint64_t value_key(double x) {
    uint64_t k = key_detail::monotonic(x == 0.0 ? 0 : std::bit_cast<uint64_t>(x));
    return x != x ? ~uint64_t(0) : k;
}

// The equality of value_key: equal by ==, or both NaN.
inline bool same_value(double x, double y) { return x == y || (x != x && y != y); }

}  // namespace tvk
