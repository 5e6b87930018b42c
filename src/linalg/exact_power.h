// Negative powers of a small matrix held to a proven bound: every entry within an ulp of the
// largest exact entry, and ±inf where the exact entry lies beyond the double range.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvk::linalg {

// A^-k (k >= 2) of the finite invertible n x n matrix a (n = 2 or 3), from the exact adjugate
// and determinant raised in integers of a growing precision with their error carried. `power`
// holds a power computed otherwise, row-major: each of its entries shown to be within the
// bound keeps its bits, every other takes the exact entry rounded from the precise power. The
// precision grows until every entry's side of the overflow threshold is told (an entry far below
// the largest at a long power needs a bit for each binade between them), up to a cap past which
// an entry still open keeps the power computed otherwise.
void settle_inverse_power(const double (&a)[3][3], size_t n, uint32_t k, double* power);

}  // namespace tvk::linalg
