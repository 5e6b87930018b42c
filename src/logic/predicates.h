// Whole-array questions of the comparison and logic group. Each reads the stored
// elements in place, in logical order, and stops at the first block of elements that
// decides the answer.
#pragma once
#include "core/array.h"

namespace tvk {

// Equal element counts and every pair (x from a, y from b, each array in its own
// logical order, so paired like their flattened forms) close by the isclose rule.
bool allclose_kernel(const Array& a, const Array& b, double rtol, double atol);

// Equal shapes and x == y (exact, IEEE) for every pair of elements.
bool array_equal_kernel(const Array& a, const Array& b);

}  // namespace tvk
