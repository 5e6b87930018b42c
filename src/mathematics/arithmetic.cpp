#include "mathematics/arithmetic.h"

#include <cfloat>
#include <limits>

namespace tvk {

namespace {

// The written formula carried out with 15 exponent bits: no product, sum or d of doubles
// leaves that range, so where d of doubles overflows, underflows or is subnormal the
// quotient is still right to rounding, however different the parts' magnitudes are (a
// scaling by powers of two, by contrast, flushes a part much smaller than the others).
static_assert(std::numeric_limits<long double>::max_exponent >= 16384 &&
                  std::numeric_limits<long double>::min_exponent <= -16381,
              "the wide-range complex division needs an extended exponent range");
ComplexValue wide_range_divide(double ar, double ai, double br, double bi) {
    long double r = br, i = bi;
    long double d = (r * r) + (i * i);
    return {double(((ar * r) + (ai * i)) / d), double(((ai * r) - (ar * i)) / d)};
}

}  // namespace

ComplexValue Divide::complex(double ar, double ai, double br, double bi) {
    double d = (br * br) + (bi * bi);
    bool finite_nonzero = std::isfinite(br) && std::isfinite(bi) && (br != 0.0 || bi != 0.0);
    if (finite_nonzero && !(d >= DBL_MIN && d <= DBL_MAX)) return wide_range_divide(ar, ai, br, bi);
    return {((ar * br) + (ai * bi)) / d, ((ai * br) - (ar * bi)) / d};
}

}  // namespace tvk
