// The base-2 text of a signed 64-bit integer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tvk {

// Digits of num, zero-filled on the left to `width` digits (never cut); a negative num
// is written as its two's complement over `width` digits, and without a width over
// the bit length of its magnitude. A negative num below -2^width has no such form and
// gives the 64 digits of the 64-bit pattern of 2^width + num.
std::string binary_repr_text(int64_t num, std::optional<uint64_t> width);

}  // namespace tvk
