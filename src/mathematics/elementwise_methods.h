// The class's element-wise methods: each result has the receiver's shape and is
// computed element by element from it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace tvk {

// Both parts with every imaginary sign bit flipped; a real array is copied.
NdArray conjugate(const NdArray& a);
// The real part limited to [lo, hi]; a NaN bound imposes no limit, NaN elements take the bound.
Array clip(const Array& x, double lo, double hi);
// Halves away from zero; with `ndigits`, at that many decimals (negative: tens, hundreds...).
Array round_half_away(const Array& x, std::optional<int32_t> ndigits);
// A copy under a type name: integer names truncate toward zero (row-major), complex names
// keep or add the imaginary part, any other name gives the real part.
NdArray astype(const NdArray& a, const std::string& dtype);
// Both parts with their sign bits flipped.
NdArray negative(const NdArray& a);
// Sign bits cleared; a complex array gives its magnitudes.
Array absolute(const NdArray& a);

// |re + i im| without overflow or underflow of the intermediate squares; equal to
// sqrt(re*re + im*im) wherever that sum is a normal number.
double complex_magnitude(double re, double im);
// Round half away from zero: trunc(x + copysign(largest double below 1/2, x)).
double round_half_away(double x);
// 10^|n| by repeated squaring, inverted for negative n.
double power_of_ten(int32_t n);

}  // namespace tvk
