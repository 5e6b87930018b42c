// Discrete calculus over an array's real part: repeated differences along an axis,
// the gradient and the trapezoidal integral of the flattened sequence. Plain C++.
#pragma once
#include <cstdint>

#include "core/array.h"

namespace tvk {

// The n-th differences along `axis` (negative counts from the end;
// ValueError "Axis out of bounds" outside), as a new array whose axis is n shorter;
// n <= 0 gives a copy. ValueError "Cannot compute diff: axis has less than 2 elements"
// when a repetition would start with fewer than 2 elements.
Array array_diff(const Array& a, int64_t n, int64_t axis);

// Central differences inside, one-sided at the ends, of the flattened values (1-D;
// one value gives a 0-d 0.0). ValueError "Empty array" without elements.
Array array_gradient(const Array& f);

// Trapezoidal integral of the flattened values with spacing dx, as a 0-d array.
Array array_trapz(const Array& y, double dx);

}  // namespace tvk
