// Roots of the characteristic polynomial of a 3x3 matrix (or of AᵀA), carried in
// double-double so that its coefficients are exact for matrices of short-mantissa entries
// and within about 2^-100 of exact otherwise. Whether the roots are real, and which of them
// repeat, is read from the polynomial's signs at its critical points; each simple root is
// the closed form's value polished by Newton steps on the polynomial.
#pragma once
#include "linalg/double_double.h"

namespace tvk::linalg {

// Rounding of one double-double step, with room: the unit of every error bound below.
constexpr double DD_ROUNDING = 0x1p-102;

// x³ − t·x² + c1·x − c0, with bounds on the errors of its coefficients.
struct Cubic {
    DD t, c1, c0;
    double et = 0.0, ec1 = 0.0, ec0 = 0.0;

    DD at(double x) const {  // p(x)
        DD s = (DD{x, 0.0} - t) * x + c1;
        return s * x - c0;
    }
    double bound(double x) const;  // on the error of at(x) and of the coefficients there
    double slope(double x) const { return (x * 3.0 - (t.hi + t.hi)) * x + c1.hi; }
    double curvature(double x) const { return x * 6.0 - (t.hi + t.hi); }
};

// The roots of p, largest first, into r; start holds three real starting values (the closed
// form's), largest first. False where p has a complex pair told apart from rounding, unless
// `real` (a symmetric matrix, AᵀA: its roots are real, and a pair within rounding is a double
// root). A double root is its critical point; repeat[i] tells that r[i] equals r[i + 1].
bool cubic_roots(const Cubic& p, const double* start, bool real, DD* r, bool* repeat);

// The closed form's roots of x³ − tr·x² + c1·x − dt, largest first, by the trigonometric
// solution of the depressed cubic; false where its discriminant calls them complex (never with
// `real`, which clamps).
bool closed_roots(double tr, double c1, double dt, double* w, bool real);

}  // namespace tvk::linalg
