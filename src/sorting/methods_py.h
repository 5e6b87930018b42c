// The sort and argsort methods of ndarray (detached; axis defaults to the last).
#pragma once
#include "lib/binding.h"

namespace tvk::py {

Array method_sort(const NdArray& a, Default<int64_t, -1> axis);
Array method_argsort(const NdArray& a, Default<int64_t, -1> axis);

}  // namespace tvk::py
