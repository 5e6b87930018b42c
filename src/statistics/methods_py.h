// The reduction, cumulative and diagonal methods of ndarray whose entries differ
// from the plain operations (defaults, detaching, Python results).
#pragma once
#include "lib/binding.h"
#include "statistics/reductions.h"

namespace tvk::py {

Array method_cumsum(const NdArray& a, std::optional<int64_t> axis);
Array method_cumprod(const NdArray& a, std::optional<int64_t> axis);
Array method_diagonal(const NdArray& a, Default<int64_t, 0> offset, Default<uint64_t, 0> axis1,
                      Default<uint64_t, 1> axis2);
double method_trace(const NdArray& a, Default<int64_t, 0> offset, Default<uint64_t, 0> axis1,
                    Default<uint64_t, 1> axis2);
bool method_all(const NdArray& a);
bool method_any(const NdArray& a);

}  // namespace tvk::py
