// The five ways the text rendering writes a double: integer text, positional and
// exponent text with a fixed number of decimals (rounded from the exact binary
// value, halves to even), and the shortest positional and exponent texts (the
// fewest digits that read back as the same double). Each writes into a caller's
// buffer of NUMBER_TEXT_MAX characters and returns the length; no terminator.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvk {

// Longest text any writer here (or an element text built on one) produces: the
// 309 integer digits of the largest double, its sign, a point, decimals and a suffix.
inline constexpr size_t NUMBER_TEXT_MAX = 384;

size_t write_integer(int64_t v, char* out);
// "nan", "inf" or "-inf" for a non-finite x; nothing (0) for a finite one.
size_t write_nonfinite(double x, char* out);
// "-" for every negative input (also when the digits round to zero), then at least
// one digit, ".", exactly `decimals` digits.
size_t write_positional(double x, int decimals, char* out);
// One non-zero digit, ".", `decimals` digits, "e", the exponent without "+" or
// leading zeros: 1.5000000000e-11, 1.0000000000e20.
size_t write_exponent(double x, int decimals, char* out);
// 2.5, 0.0000001, 100000000000000000000; a point only where there are fraction digits.
size_t write_shortest_positional(double x, char* out);
// 1.5e-5, 1e8, 1.001e3, 0e0, -0e0.
size_t write_shortest_exponent(double x, char* out);

}  // namespace tvk
