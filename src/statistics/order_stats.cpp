#include "statistics/order_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "core/rank_select.h"

namespace tvk {
namespace {

// Saturating truncation to an index: NaN and values below 0 give 0.
uint64_t to_index(double q) {
    if (!(q > 0.0)) return 0;
    if (q >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(q);
}

// Midpoint of two neighbouring values: their halved sum, or the sum of the halves where
// the sum of two finite values overflows.
double midpoint(double a, double b) {
    double s = a + b;
    if (std::isinf(s) && std::isfinite(a) && std::isfinite(b)) return a * 0.5 + b * 0.5;
    return s * 0.5;
}

// One value per lane along `axis`, in the shape without the axis or, with `keepdims`,
// with the axis kept at length 1.
struct NoScratch {};
template <class Stat>
Array per_lane(const Array& x, int64_t axis, bool keepdims, const char* empty, Stat stat) {
    const size_t k = normalize_axis(axis, x.ndim());
    const size_t len = x.shape()[k];
    if (len == 0 && lanes_along(x.shape(), k).count() > 0) throw_value_error(empty);
    // Lanes go to the pool, and a long lane's selection splits itself there too.
    Array kept = map_lanes<NoScratch>(x, k, 1, [&](const double* in, double* out, NoScratch&) { out[0] = stat(in, len); });
    if (keepdims) return kept;
    Array out = Array::uninitialized(shape_without_axis(x.shape(), k));
    copy_elements(out.origin(), kept.origin(), out.size());
    return out;
}

void check_level(double q) {
    if (!(q >= 0.0 && q <= 100.0)) throw_value_error("Percentile must be between 0 and 100");
}

}  // namespace

double median_of(const double* v, size_t n) {
    if (n % 2 == 1) return select_ranks(v, n, n / 2, n / 2).lo;
    RankValues r = select_ranks(v, n, n / 2 - 1, n / 2);
    return midpoint(r.lo, r.hi);
}

double percentile_of(const double* v, size_t n, double q) {
    double pos = double(n - 1) * (q / 100.0);
    uint64_t lo = to_index(std::floor(pos)), hi = to_index(std::ceil(pos));
    if (lo == hi || hi >= n) {
        size_t r = size_t(std::min<uint64_t>(lo, n - 1));
        return select_ranks(v, n, r, r).lo;
    }
    double f = pos - double(lo);
    RankValues r = select_ranks(v, n, lo, hi);
    return f * r.hi + (1.0 - f) * r.lo;
}

Array array_median(const Array& x, std::optional<int64_t> axis) {
    static constexpr const char* empty = "Cannot compute median of empty array";
    if (axis) return per_lane(x, *axis, false, empty, median_of);
    if (x.size() == 0) throw_value_error(empty);
    RowMajor v(x);
    return Array::scalar(median_of(v.data(), x.size()));
}

Array array_percentile(const Array& x, double q, std::optional<int64_t> axis, bool keepdims) {
    static constexpr const char* empty = "Cannot compute percentile of empty array";
    check_level(q);
    if (axis)
        return per_lane(x, *axis, keepdims, empty,
                        [q](const double* v, size_t n) { return percentile_of(v, n, q); });
    if (x.size() == 0) throw_value_error(empty);
    RowMajor v(x);
    return Array::scalar(percentile_of(v.data(), x.size(), q));
}

}  // namespace tvk
