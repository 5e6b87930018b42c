// Vector and matrix products: dot, vdot, inner, matmul, and the matrix kernel
// behind them (the BLAS's dgemm on a grid of pieces). Elements are read by logical position: the memory
// order of an operand never changes a value, only the result's memory order.
#pragma once
#include <optional>

#include "core/record.h"

namespace tvk::linalg {

// ---- the matrix kernel ---------------------------------------------------------------
// C = A·B for two 2-D views (m, n) and (n, p) with any steps. The result is stored
// column-major when both A and B step by one element along their first axis, row-major
// otherwise. An operand that steps by one along neither axis is packed first.
bool product_column_major(const View& a, const View& b);
// Writes A·B into c, laid out with the element steps (row_step, col_step) that
// product_column_major chose (row-major: (p, 1); column-major: (1, m)).
void matrix_product_into(const View& a, const View& b, double* c, bool column_major);
Array matrix_product(const View& a, const View& b);

// ---- vector sums -----------------------------------------------------------------------
// The sum of a[i]·b[i]: blocks of the vectors are each summed by eight interleaved
// accumulators and the block sums added in order, so the bits never depend on how
// many threads summed the blocks.
double dot_vectors(const double* a, const double* b, size_t n);
// out[i] = the sum over j of A[i, j]·x[j] for a 2-D view A (m, n) with any steps; each
// row is summed in the same order whatever A's memory order.
void rows_times_vector(const View& a, const double* x, double* out);

// ---- complex operands -----------------------------------------------------------------
// An operand's imaginary part; for a real operand, its real part times 0.0 (zeros where
// finite, NaN where infinite or NaN), made only then. Held where it is made.
class ImagOrZeros {
    std::optional<Array> made_;
    const Array* part_;

public:
    explicit ImagOrZeros(const NdArray& x);
    ImagOrZeros(const ImagOrZeros&) = delete;
    ImagOrZeros& operator=(const ImagOrZeros&) = delete;
    const Array& get() const { return *part_; }
};

// ---- the products ------------------------------------------------------------------------
Array dot(const Array& a, const Array& b);
double vdot(const Array& a, const Array& b);
Array inner(const Array& a, const Array& b);
NdArray matmul(const NdArray& a, const NdArray& b);

}  // namespace tvk::linalg
