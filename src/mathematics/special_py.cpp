// Entries of interp, convolve and correlate: every argument is read as its real part,
// in logical order where it is a sequence.
#include "mathematics/special_py.h"

#include <algorithm>

#include "mathematics/convolution.h"
#include "mathematics/special.h"

namespace tvk::py {

Array interp_entry(const Array& x, const Array& xp, const Array& fp, Optional<double> left, Optional<double> right) {
    return interp(x, xp.to_vector(), fp.to_vector(), left, right);
}

Array convolve_entry(const Array& a, const Array& v, Optional<std::string, Name{"full"}> mode) {
    return convolve_with_mode(a.to_vector(), v.to_vector(), mode);
}

// The convolution with the second sequence reversed.
Array correlate_entry(const Array& a, const Array& v, Optional<std::string, Name{"valid"}> mode) {
    std::vector<double> w = v.to_vector();
    std::reverse(w.begin(), w.end());
    return convolve_with_mode(a.to_vector(), w, mode);
}

}  // namespace tvk::py
