// 2x2 and 3x3 matrices: determinant, inverse, solutions, integer powers, eigenvalues,
// singular values, QR and Cholesky. The determinant, the inverse, the solutions and the
// negative powers are the exact values rounded (the powers normwise, below); eigenvalues and
// singular values the exact roots rounded to nearest (linalg/eigen.cpp, linalg/singular.cpp).
// QR, Cholesky and the positive powers keep their formulas' written grouping, each operation
// rounded apart. Only real parts are read, except by the solvers, which also solve complex
// systems.
#pragma once
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/record.h"

namespace tvk::linalg {

double det(const Array& a);
Array small_inverse(const Array& a);
// A^-k (k >= 1) of a square 2x2 or 3x3 matrix of finite entries, the power of its inverse
// carried in double-double and rounded once; nothing where an entry is an infinity or NaN.
// Each product rounds at about 2^-104 of its terms, so the power is exact to rounding
// normwise, not entry by entry: an entry far below the largest can lose every digit. A proven
// bound shows every entry within an ulp of the largest exact entry; where it cannot (products
// that cancel, entries at the edges of the range), the exact adjugate's power settles every
// entry (linalg/exact_power.h), and an exact entry past the overflow threshold is ±inf.
std::optional<Array> inverse_power(const Array& a, uint32_t k);
NdArray small_solve(const NdArray& a, const NdArray& b);
NdArray solve_banded(uint64_t lower, uint64_t upper, const Array& ab, const NdArray& b);

std::tuple<Array, Array> eig(const Array& a);
std::tuple<Array, Array> eigh(const Array& a);
Array eigvals(const Array& a);
// The eigenvalues of a finite 2x2 or 3x3 matrix (n) as stored, largest first, as eigvals gives
// them, where it is symmetric; false where it is not.
bool symmetric_eigenvalues(const double (&a)[3][3], size_t n, double* x);

std::tuple<Array, Array, Array> svd(const Array& a);
Array svdvals(const Array& a);
Array pinv(const Array& a);

std::tuple<Array, Array> qr(const Array& a);
Array cholesky(const Array& a);
Array small_matmul(const Array& x, const Array& y);
Array matrix_power(const Array& a, int32_t n);

}  // namespace tvk::linalg
