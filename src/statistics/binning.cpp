#include "statistics/binning.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <new>

#include "core/lanes.h"
#include "core/numbers.h"
#include "core/parallel.h"
#include "core/sort.h"

namespace tvk {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Counts the items [0, n) into counts[0 .. slots): item i goes to slot_of(i), or
// nowhere when that is SKIP. Large inputs with few slots are split over the pool, each
// piece into integer counters of its own, summed at the end: the counts are whole
// numbers, so the result does not depend on the split.
constexpr size_t SKIP = ~size_t(0);
template <class SlotOf>
void count_items(size_t n, double* counts, size_t slots, SlotOf&& slot_of) {
    const Pieces pieces = split_pieces(n);
    if (pieces.count < 2 || slots > n / (2 * pieces.count)) {
        // Counts into a large table land at random: checked as often as a scattered walk.
        in_checked_blocks(n, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i)
                if (size_t s = slot_of(i); s != SKIP) counts[s] += 1.0;
        }, SCATTERED_CHECK_EVERY);
        return;
    }
    // Rows of whole cache lines, so that no two pieces write to one line.
    const size_t row = (slots + 7) / 8 * 8;
    std::vector<uint64_t> local(pieces.count * row, 0);
    pieces.run([&](size_t p, size_t b, size_t e) {
        uint64_t* c = &local[p * row];
        const std::decay_t<SlotOf> slot = slot_of;  // a private copy: its captures stay in registers
        for (size_t i = b; i < e; ++i)
            if (size_t s = slot(i); s != SKIP) ++c[s];
    });
    for (size_t p = 0; p < pieces.count; ++p)
        for (size_t s = 0; s < slots; ++s) counts[s] += double(local[p * row + s]);
}

// The smallest and largest value, NaN skipped (of equal values the first stays); `nan`
// tells whether any was seen. Empty or all-NaN data give +inf and -inf.
struct Extent {
    double lo = INF, hi = -INF;
    bool nan = false;
};
Extent extent_of(const double* v, size_t n) {
    return fold_pieces(n, Extent{}, [v](Extent x, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            if (v[i] < x.lo) x.lo = v[i];
            if (v[i] > x.hi) x.hi = v[i];
            x.nan |= v[i] != v[i];
        }
        return x;
    }, [](Extent r, const Extent& o) {
        if (o.lo < r.lo) r.lo = o.lo;
        if (o.hi > r.hi) r.hi = o.hi;
        r.nan |= o.nan;
        return r;
    });
}

// Truncation toward zero with saturation: to an unsigned index (NaN and negatives give
// 0) and to a signed integer (NaN gives 0).
uint64_t to_index(double q) {
    if (!(q > 0.0)) return 0;
    if (q >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return uint64_t(q);
}

// A count of doubles that storage can hold; MemoryError otherwise.
size_t holdable(uint64_t n) {
    if (n > uint64_t(std::numeric_limits<ptrdiff_t>::max()) / sizeof(double)) throw std::bad_alloc();
    return size_t(n);
}

void check_bins(uint64_t bins) {
    if (bins == 0) throw_value_error("Number of bins must be positive");
}

// Infinite bounds give no bins of any width.
void check_finite_bounds(double lo, double hi) {
    if (!std::isfinite(lo) || !std::isfinite(hi)) throw_value_error("Histogram bounds must be finite");
}

// An edge between finite bounds that rounded past the float range is the bound it
// approximates.
double edge_within(double e, double lo, double hi) {
    return std::isinf(e) ? (e > 0 ? std::fmax(lo, hi) : std::fmin(lo, hi)) : e;
}

// The bin of a value at offset d from the low bound: d / width truncated, the last
// bin taking what lies at or past the high bound.
inline size_t bin_of(double q, uint64_t bins) {
    uint64_t k = to_index(q);
    return size_t(k >= bins ? bins - 1 : k);
}

}  // namespace

void check_histogram_args(const Array& a, uint64_t bins) {
    if (a.size() == 0) throw_value_error("Empty array");
    check_bins(bins);
}

Histogram array_histogram(const Array& a, uint64_t bins, std::optional<std::pair<double, double>> range) {
    check_histogram_args(a, bins);
    const size_t n = a.size();
    RowMajor values(a);
    const double* v = values.data();
    double lo, hi;
    if (range) {
        lo = range->first;
        hi = range->second;
        if (lo != lo || hi != hi) throw_value_error("Range must not be NaN");
        check_finite_bounds(lo, hi);
    } else {
        Extent x = extent_of(v, n);
        lo = x.lo;
        hi = x.hi;
        if (lo <= hi) check_finite_bounds(lo, hi);  // all NaN: no bounds, nothing counted
    }
    // On the scaled bounds where their span overflows (s is 1 otherwise).
    const double s = span_scale(lo, hi), ls = lo * s;
    const double width = (hi * s - ls) / double(bins);
    if (width == 0.0) {
        // One bin, [lo, hi]: the values equal to both.
        Array counts = Array::zeros(Shape{1});
        count_items(n, counts.origin(), 1, [&](size_t i) { return v[i] >= lo && v[i] <= hi ? 0 : SKIP; });
        return {std::move(counts), Array::from_vector(Shape{2}, {lo, hi})};
    }
    const size_t slots = holdable(bins);
    Array edges = Array::uninitialized(Shape{holdable(uint64_t(slots) + 1)});
    double* ed = edges.origin();
    split_range(slots + 1, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) ed[i] = edge_within((double(i) * width + ls) / s, lo, hi);
    });
    Array counts = Array::zeros(Shape{slots});
    count_items(n, counts.origin(), slots, [=](size_t i) {
        const double x = v[i];
        return x >= lo && x <= hi ? bin_of((x * s - ls) / width, bins) : SKIP;  // NaN is in no range
    });
    return {std::move(counts), std::move(edges)};
}

Histogram2d array_histogram2d(const Array& x, const Array& y, uint64_t bins) {
    check_bins(bins);
    RowMajor xv(x), yv(y);
    const double* xs = xv.data();
    const double* ys = yv.data();
    const Extent ex = extent_of(xs, x.size()), ey = extent_of(ys, y.size());
    if (ex.nan || ey.nan) throw_value_error("Histogram bounds must not be NaN");
    for (const Extent& r : {ex, ey})
        if (r.lo <= r.hi) check_finite_bounds(r.lo, r.hi);  // empty: no bounds
    const size_t side = holdable(bins);
    if (side > size_t(std::numeric_limits<ptrdiff_t>::max()) / sizeof(double) / side) throw std::bad_alloc();
    Array counts = Array::zeros(Shape{side, side});
    const double nb = double(bins);
    // Each axis on bounds scaled so that its span times the bin count stays finite.
    struct Axis {
        double lo, hi, s, scaled_lo, span;
        Axis(const Extent& r, double nb)
            : lo(r.lo), hi(r.hi), s(span_scale(lo, hi, nb)), scaled_lo(lo * s), span(hi * s - scaled_lo) {}
        double offset(double v) const { return v * s - scaled_lo; }
        double edge(size_t k, double nb) const {
            return edge_within(((double(k) * span) / nb + scaled_lo) / s, lo, hi);
        }
    };
    const Axis ax(ex, nb), ay(ey, nb);
    const size_t m = std::min(x.size(), y.size());
    count_items(m, counts.origin(), side * side, [&](size_t g) {
        size_t i = ax.span != 0.0 ? bin_of(ax.offset(xs[g]) / ax.span * nb, bins) : 0;
        size_t j = ay.span != 0.0 ? bin_of(ay.offset(ys[g]) / ay.span * nb, bins) : 0;
        return i * side + j;
    });
    auto edges = [&](const Axis& r) {
        std::vector<double> out(side + 1);
        for (size_t k = 0; k <= side; ++k) out[k] = r.edge(k, nb);
        return out;
    };
    return {std::move(counts), edges(ax), edges(ay)};
}

Array array_bincount(const Array& x, uint64_t minlength) {
    RowMajor values(x);
    const double* v = values.data();
    const size_t n = x.size();
    const int64_t top = fold_pieces(n, int64_t(-1), [v](int64_t m, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) m = std::max(m, saturating_int64(v[i]));
        return m;
    }, [](int64_t a, int64_t b) { return std::max(a, b); });
    const uint64_t len = std::max(uint64_t(top) + 1, minlength);  // unsigned: -1 gives 0, the largest 2^63
    Array counts = Array::zeros(Shape{holdable(len)});
    count_items(n, counts.origin(), size_t(len), [&](size_t i) {
        int64_t k = saturating_int64(v[i]);
        return k >= 0 && uint64_t(k) < len ? size_t(k) : SKIP;
    });
    return counts;
}

Array array_digitize(const Array& x, const Array& bins) {
    const size_t ne = bins.size();
    Array sorted = Array::uninitialized(Shape{ne});
    double* edges = sorted.origin();
    copy_logical(bins, edges);
    if (ne <= 20) {
        for (size_t i = 1; i < ne; ++i) {
            double e = edges[i];
            size_t j = i;
            for (; j > 0 && e < edges[j - 1]; --j) edges[j] = edges[j - 1];
            edges[j] = e;
        }
    } else {
        // Stably, NaN edges last; long edge lists on the pool.
        SortScratch scratch;
        sort_lane(edges, ne, scratch);
    }
    RowMajor values(x);
    const double* v = values.data();
    const size_t n = x.size();
    Array out = Array::uninitialized(Shape{n});
    double* o = out.origin();
    const double* ed = edges;
    // A search through many edges misses the cache at each of its steps: pieces of fewer values.
    const Cost cost = ne > 4096 ? Cost::Transcendental : Cost::Cheap;
    split_range(n, cost, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const double t = v[i];
            size_t pos = 0;
            if (ne > 0) {
                size_t size = ne, base = 0;
                while (size > 1) {  // no branch on the data: a conditional move
                    size_t half = size / 2;
                    base = t >= ed[base + half] ? base + half : base;
                    size -= half;
                }
                pos = base + (t >= ed[base] ? 1 : 0);
            }
            o[i] = double(pos);
        }
    });
    return out;
}

}  // namespace tvk
