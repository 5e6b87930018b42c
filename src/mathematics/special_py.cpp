// Entries of interp, convolve and correlate: every argument is read as its real part,
// in logical order where it is a sequence.
#include "mathematics/special_py.h"

#include <algorithm>

#include "core/lanes.h"
#include "mathematics/convolution.h"
#include "mathematics/special.h"

namespace tvk::py {

Array interp_entry(const Array& x, const Array& xp, const Array& fp, Optional<double> left, Optional<double> right) {
    return interp(x, xp, fp, left, right);
}

// Row-major operands are read where they are, others copied in pieces.
Array convolve_entry(const Array& a, const Array& v, Optional<std::string, Name{"full"}> mode) {
    RowMajor x(a), w(v);
    return convolve_with_mode(x.data(), a.size(), w.data(), v.size(), mode);
}

// The convolution with the second sequence reversed.
Array correlate_entry(const Array& a, const Array& v, Optional<std::string, Name{"valid"}> mode) {
    RowMajor x(a), w(v);
    const size_t m = v.size();
    ScratchBuffer<double> reversed;
    double* r = reversed.get(m);
    split_each(m, [&](size_t i) { r[i] = w.data()[m - 1 - i]; });
    return convolve_with_mode(x.data(), a.size(), r, m, mode);
}

}  // namespace tvk::py
