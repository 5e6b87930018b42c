// Special functions of the math group: the Bessel function i0, piecewise-linear
// interpolation, the mantissa/exponent split and the three-element cross product.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/array.h"

namespace tvk {

// The modified Bessel function of the first kind of order zero, to about 1e-13 relative
// error for every x; +inf exactly where the true value exceeds the largest double.
double i0_value(double x);
Array i0(const Array& x);

// Samples of a piecewise-linear function: nx positions and nf values, in order.
struct InterpSamples {
    const double* xp;
    size_t nx;
    const double* fp;
    size_t nf;
};
// One query against the samples with the end values left and right; NaN where the query
// has no interval (a NaN query, NaN samples, or an interval beyond the end of fp).
double interp_point(const InterpSamples& s, double x, double left, double right);
// Piecewise-linear interpolation of every element of x; xp and fp are read in logical
// order. ValueError "array of sample points is empty" when either is empty.
Array interp(const Array& x, const Array& xp, const Array& fp, std::optional<double> left, std::optional<double> right);

// x = mantissa × 2^exponent with 0.5 <= |mantissa| < 1; zeros, infinities and NaN give
// themselves with exponent 0.
std::pair<double, int64_t> frexp_value(double x);
// Mantissas and exponents (as floats) of every element, both row-major.
std::pair<Array, Array> frexp(const Array& x);

// The cross product of two three-element sequences (any shape, read in logical order).
Array cross(const Array& a, const Array& b);

}  // namespace tvk
