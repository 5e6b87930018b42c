// Conversions of element values shared by every group that reads a float as an integer.
#pragma once
#include <emmintrin.h>

#include <cstdint>

namespace tvk {

// A float as a signed 64-bit integer: truncated toward zero, saturated at the type's
// limits, NaN as 0. The processor's truncating conversion gives INT64_MIN for NaN and
// for every value out of range, already the answer below -2^63; two selects fix the
// rest, without branches in the element loops.
inline int64_t saturating_int64(double v) {
    int64_t i = _mm_cvttsd_si64(_mm_set_sd(v));
    i = v >= 9223372036854775808.0 ? INT64_MAX : i;
    return v != v ? 0 : i;
}

}  // namespace tvk
