// Truth folds over an array's elements: an element is true when it is not equal to
// 0.0 (NaN is true, -0.0 is not). Both stop at the first element that decides.
#pragma once
#include "core/array.h"

namespace tvk {

bool all_kernel_iter(const Array& a);  // true for an empty array
bool any_kernel_iter(const Array& a);  // false for an empty array

}  // namespace tvk
