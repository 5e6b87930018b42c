// The class's element-wise methods and unary operators: each result has the receiver's
// shape and is computed element by element from it, by the rules of unary_rules.h.
#pragma once
#include <string>

#include "core/record.h"

namespace tvk {

// Both parts with every imaginary sign bit flipped; a real array is copied.
NdArray conjugate(const NdArray& a);
// A copy under a type name: integer names truncate toward zero (row-major), complex names
// keep or add the imaginary part, any other name gives the real part.
NdArray astype(const NdArray& a, const std::string& dtype);
// Both parts with their sign bits flipped.
NdArray negative(const NdArray& a);
// Sign bits cleared; a complex array gives its magnitudes.
Array absolute(const NdArray& a);

}  // namespace tvk
