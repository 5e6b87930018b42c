#include "buffer/sequences.h"

#include "core/copy.h"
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
    SmallVec<uint64_t> steps(nd, 1);
    for (size_t k = 0; k < nd; ++k) {
        auto [start, stop, step] = ranges[k];
        steps[k] = step >= 2 ? uint64_t(step) : 1;
        uint64_t span = start < stop ? uint64_t(stop) - uint64_t(start) : 0;  // exact in 64 bits
        shape[k] = size_t(span / steps[k] + (span % steps[k] != 0));
    }
    Array out = Array::uninitialized(shape);  // refuses a result that cannot be stored
    if (out.size() == 0) return out;
    // The elements are found by their row-major position, a run along an axis going on into
    // the next rows: an evenly strided window of the row-major elements, whose first and last
    // positions bound all the others. 128 bits hold every sum here.
    Strides row = row_major_strides(a.shape());
    __int128 first = 0, last = 0;
    bool within_axes = true;  // then the window is one of `a` itself, in any memory order
    for (size_t k = 0; k < nd; ++k) {
        __int128 lo = ranges[k][0], hi = lo + __int128(shape[k] - 1) * steps[k];
        first += lo * row[k];
        last += hi * row[k];
        within_axes = within_axes && lo >= 0 && hi < __int128(a.shape()[k]);
    }
    if (first < 0 || last >= __int128(a.size())) throw ShapeError(ShapeKind::IncompatibleShape);  // an element is missing
    std::optional<RowMajor> flat;
    if (!within_axes) flat.emplace(a);
    const Strides& from = within_axes ? a.strides() : row;
    View window{within_axes ? a.origin() : flat->data() + ptrdiff_t(first), shape, Strides(nd, 0)};
    for (size_t k = 0; k < nd; ++k) {
        if (within_axes) window.ptr += ptrdiff_t(ranges[k][0]) * from[k];
        if (shape[k] > 1) window.strides[k] = ptrdiff_t(steps[k]) * from[k];  // inside the window: no overflow
    }
    copy_strided(window, out.origin(), out.strides());
    return out;
}

}  // namespace tvk
