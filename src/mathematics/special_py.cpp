// Entries of i0, interp, frexp, cross, convolve and correlate: every argument is read
// as its real part, in logical order where it is a sequence.
#include "mathematics/special_py.h"

#include <algorithm>

#include "mathematics/convolution.h"
#include "mathematics/special.h"

namespace tvk::py {

Array i0_entry(const NdArray& x) { return i0(x.data); }

Array interp_entry(const NdArray& x, const NdArray& xp, const NdArray& fp, std::optional<double> left,
                   std::optional<double> right) {
    return interp(x.data, xp.data.to_vector(), fp.data.to_vector(), left, right);
}

std::tuple<Array, Array> frexp_entry(const NdArray& x) {
    auto [mantissa, exponent] = frexp(x.data);
    return {std::move(mantissa), std::move(exponent)};
}

Array cross_entry(const NdArray& a, const NdArray& b) { return cross(a.data, b.data); }

Array convolve_entry(const NdArray& a, const NdArray& v, Default<std::string, Name{"full"}> mode) {
    return convolve_with_mode(a.data.to_vector(), v.data.to_vector(), mode);
}

// The convolution with the second sequence reversed.
Array correlate_entry(const NdArray& a, const NdArray& v, Default<std::string, Name{"valid"}> mode) {
    std::vector<double> w = v.data.to_vector();
    std::reverse(w.begin(), w.end());
    return convolve_with_mode(a.data.to_vector(), w, mode);
}

}  // namespace tvk::py
