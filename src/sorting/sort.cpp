#include "sorting/sort.h"

#include <algorithm>

#include "core/interrupt.h"

namespace tvk {
namespace {

// Every lane sorted by itself; the lane's values are copied to where its result goes first.
// A signal ends the sort also while the values are copied (the pool checks between pieces).
template <void (*LaneSort)(double*, size_t, SortScratch&)>
Array sort_along(const Array& x, int64_t axis) {
    size_t k = normalize_axis(axis, x.ndim());
    size_t len = x.shape()[k];
    InterruptCheck interrupt;
    return map_lanes<SortScratch>(x, k, len, [len](const double* in, double* out, SortScratch& s) {
        if (in != out) std::copy_n(in, len, out);
        LaneSort(out, len, s);
    });
}

}  // namespace

Array array_sort(const Array& data, int64_t axis) { return sort_along<sort_lane>(data, axis); }
Array array_argsort(const Array& data, int64_t axis) { return sort_along<argsort_lane>(data, axis); }

}  // namespace tvk
