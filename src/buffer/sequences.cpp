#include "buffer/sequences.h"

#include "core/lanes.h"

namespace tvk {

int64_t IntegerSum::result() const {
    if (sum < INT64_MIN || sum > INT64_MAX) throw Error(ErrorType::Overflow, "isum overflowed the signed 64-bit range");
    return int64_t(sum);
}

int64_t IntegerMax::result() const {
    if (!any) throw_value_error("max() arg is an empty sequence");
    return max;
}

Array gather_ranges(const Array& a, const std::vector<std::array<int64_t, 3>>& ranges) {
    size_t nd = a.ndim();
    if (ranges.size() != nd) throw_value_error("tuple length must match ndim");
    Shape shape(nd, 0);
    for (size_t k = 0; k < nd; ++k) {
        auto [start, stop, step] = ranges[k];
        uint64_t s = step >= 2 ? uint64_t(step) : 1;
        uint64_t span = start < stop ? uint64_t(stop) - uint64_t(start) : 0;  // exact in 64 bits
        shape[k] = size_t(span / s + (span % s != 0));
    }
    Array out = Array::uninitialized(shape);  // refuses a result that cannot be stored
    size_t n = out.size();
    if (n == 0) return out;
    RowMajor src(a);
    const double* x = src.data();
    const __int128 size = __int128(a.size());
    Strides steps = row_major_strides(a.shape());
    double* r = out.origin();
    SmallVec<size_t> idx(nd, 0);
    for (size_t done = 0; done < n; ++done) {
        __int128 p = 0;
        for (size_t k = 0; k < nd; ++k) {
            uint64_t s = ranges[k][2] >= 2 ? uint64_t(ranges[k][2]) : 1;
            p += (__int128(ranges[k][0]) + __int128(idx[k]) * __int128(s)) * __int128(steps[k]);
        }
        if (p < 0 || p >= size) throw ShapeError(ShapeKind::IncompatibleShape);  // that element is missing
        r[done] = x[size_t(p)];
        for (size_t k = nd; k-- > 0;) {
            if (++idx[k] < shape[k]) break;
            idx[k] = 0;
        }
    }
    return out;
}

}  // namespace tvk
