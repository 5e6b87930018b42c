// Negative powers of a small matrix held to a proven bound: every entry within an ulp of the
// largest exact entry, and ±inf where the exact entry lies beyond the double range.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvk::linalg {

// A^-k (k >= 2) of the finite invertible n x n matrix a (n = 2 or 3), from the exact adjugate
// and determinant raised in integers of a growing precision with their error carried. `power`
// holds a power computed otherwise, row-major: each of its entries shown to be within the
// bound keeps its bits, every other takes the exact entry rounded from the precise power. Where
// no precision tried tells (entries far below the largest, cut away at a long power's), the power
// computed otherwise stands.
void settle_inverse_power(const double (&a)[3][3], size_t n, uint32_t k, double* power);

}  // namespace tvk::linalg
