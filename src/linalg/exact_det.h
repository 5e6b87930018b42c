// The determinant of a 3x3 matrix of finite doubles, exactly: its sign and whether it is
// zero are decided without rounding, at any scale of the double range.
#pragma once
#include "linalg/scaled.h"

namespace tvk::linalg {

// The exact determinant rounded to about 2^-104 of itself; zero only where it is zero.
Scaled exact_det3(const double (&a)[3][3]);

}  // namespace tvk::linalg
