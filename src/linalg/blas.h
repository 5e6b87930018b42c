// The one door to the BLAS (OpenBLAS's serial build, linked into the module). It starts
// no threads; the products split their work over the pool themselves. Every call goes
// through here, so that the BLAS never runs short of memory in a way it cannot report.
#pragma once
#include <cstddef>

namespace tvk::linalg {

// C (m × n, row-major, row step ldc) = op(A)·op(B), where op(A) is A (m × k, row-major,
// row step lda) or, with `a_columns`, A stored column-major (column step lda); the same
// for B (k × n). Throws std::bad_alloc when the BLAS's work buffer cannot be mapped and
// no other call holds one that it could use after.
void gemm(bool a_columns, bool b_columns, size_t m, size_t n, size_t k, const double* a, size_t lda, const double* b,
          size_t ldb, double* c, size_t ldc);

// The BLAS's kernel family (its core name: the one OPENBLAS_CORETYPE names when set) and
// whether the BLAS was built to start threads of its own (it must not be).
const char* blas_kernel();
bool blas_is_threaded();

}  // namespace tvk::linalg
