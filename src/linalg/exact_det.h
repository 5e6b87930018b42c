// The determinant of a 2x2 or 3x3 matrix of finite doubles, exactly: its sign and whether it is
// zero are decided without rounding, at any scale of the double range.
#pragma once
#include "core/exact.h"
#include "core/scaled.h"

namespace tvk::linalg {

// det = value·2^exponent, exactly.
struct ExactDeterminant {
    Exact value;
    int exponent;
};
ExactDeterminant exact_determinant(const double (&a)[3][3], int n);

// The exact determinant of a 3x3 matrix rounded to about 2^-104 of itself; zero only where it
// is zero.
inline Scaled exact_det3(const double (&a)[3][3]) {
    const ExactDeterminant d = exact_determinant(a, 3);
    return d.value.rounded(d.exponent);
}

// Whether the determinant of a 2x2 or 3x3 matrix is exactly zero (a 2x2 one's products neither
// under- nor overflowing: each two_prod is then exact, and equal values have equal parts).
inline bool determinant_is_zero(const double (&a)[3][3], int n) {
    if (n == 3) return exact_determinant(a, 3).value.sign() == 0;
    const DD x = two_prod(a[0][0], a[1][1]), y = two_prod(a[0][1], a[1][0]);
    return x.hi == y.hi && x.lo == y.lo;
}

// A real system of a 2x2 or 3x3 matrix of finite doubles, exactly: its determinant, the
// cofactors of the inverse's entries and the numerators of its solutions (by Cramer's rule, the
// determinant with column i replaced by b) are determinants, taken exactly, and each result
// their exact quotient rounded once (ties to even, subnormals and infinities included). The step
// that a rounding a bound cannot settle is sent to.
class ExactSystem {
public:
    ExactSystem(const double (&a)[3][3], int n) : a_(a), n_(n), det_(exact_determinant(a, n)) {}
    // entry (i, j) of the inverse: C_ji / det; the matrix must not be singular
    double inverse_entry(int i, int j) const;
    // x_i of a·x = b for b of n finite values; false where it is exactly zero (its sign is the
    // caller's to give)
    bool solution(int i, const double* b, double& x) const;

private:
    const double (&a_)[3][3];
    int n_;
    ExactDeterminant det_;
};

}  // namespace tvk::linalg
