#include "statistics/reductions.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "logic/comparison_rules.h"
#include "mathematics/arithmetic.h"

namespace tvk {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// NaN-ignoring extreme: x replaces the running value only when strictly better, so
// NaN never enters and of equal values the earlier stays. Along an axis one running
// value per lane (Ways = 1); over everything four, merged 0 with 2, 1 with 3, then
// the two (the extreme does not depend on the grouping, only a zero's sign may).
template <class Better, size_t Ways>
struct ExtremeRule {
    static constexpr size_t ways = Ways;
    double init;
    double start(size_t) const { return init; }
    double step(double r, double x, size_t) const { return Better{}(x, r) != 0.0 ? x : r; }
    double combine(const double* a) const {
        if constexpr (Ways == 1) return a[0];
        else return step(step(a[0], a[2], 0), step(a[1], a[3], 0), 0);
    }
    double finish(double r, size_t) const { return r; }
};

struct ProductRule {
    static constexpr size_t ways = 1;
    double start(size_t) const { return 1.0; }
    double step(double r, double x, size_t) const { return r * x; }
    double combine(const double* a) const { return a[0]; }
    double finish(double r, size_t) const { return r; }
};

// Sum of squared deviations from each lane's mean, one accumulator in index order;
// the result divided by the lane length, under a square root for std.
struct DeviationRule {
    static constexpr size_t ways = 1;
    const double* means;
    double len;
    bool root;
    double start(size_t) const { return 0.0; }
    double step(double s, double x, size_t lane) const {
        double d = x - means[lane];
        return s + d * d;
    }
    double combine(const double* a) const { return a[0]; }
    double finish(double s, size_t) const { return root ? std::sqrt(s / len) : s / len; }
};

// Squared deviation from one mean, for the interleaved total.
struct SquaredDeviation {
    double mean;
    double operator()(double x, size_t) const {
        double d = x - mean;
        return d * d;
    }
};

// ---- drivers ------------------------------------------------------------------------
// Folds every lane along a normalised axis into a new array of the reduced shape.
// `pool`: spread the lanes over the pool whatever the size; otherwise only when large.
template <class Rule>
Array fold_along(const Array& x, size_t axis, const Rule& rule, bool pool) {
    Lanes g = lanes_along(x.shape(), axis);
    Array out = Array::uninitialized(shape_without_axis(x.shape(), axis));
    if (g.count() == 0) return out;
    RowMajor src(x);
    fold_lanes(src.data(), g, out.origin(), rule, pool || goes_parallel(x.size(), Cost::Cheap));
    return out;
}

// A whole-array fold as a 0-d array, or a fold along the axis.
template <class WholeRule, class LaneRule>
Array reduce(const NdArray& a, OptAxis axis, const WholeRule& whole, const LaneRule& lane) {
    if (!axis) return Array::scalar(fold_all(a.data, whole));
    return fold_along(a.data, normalize_axis(*axis, a.ndim()), lane, false);
}

double total(const Array& x) { return fold_all(x, SumRule{}); }

// Lane means along a normalised axis; ValueError "Invalid axis" for a zero-length axis.
Array means_along(const Array& x, size_t axis) {
    size_t len = x.shape()[axis];
    if (len == 0) throw_value_error("Invalid axis");
    Array m = fold_along(x, axis, SumRule{}, false);
    double* p = m.origin();
    for (size_t k = 0, n = m.size(); k < n; ++k) p[k] = p[k] / double(len);
    return m;
}

Array deviation(const NdArray& a, OptAxis axis, bool root) {
    const Array& x = a.data;
    if (!axis) {
        size_t n = x.size();
        if (n == 0) return Array::scalar(0.0);
        RowMajor src(x);
        double mean = fold_contiguous(src.data(), n, SumRule{}, 0) / double(n);
        double s = fold_contiguous(src.data(), n, InterleavedSum<SquaredDeviation>{{mean}}, 0);
        return Array::scalar(root ? std::sqrt(s / double(n)) : s / double(n));
    }
    size_t k = normalize_axis(*axis, a.ndim());
    Array means = means_along(x, k);
    return fold_along(x, k, DeviationRule{means.origin(), double(x.shape()[k]), root}, true);
}

// First non-NaN element wins the start; then `take(candidate, x)` decides each later one.
template <class Take>
uint64_t arg_extreme(const NdArray& a, Take take) {
    if (a.size() == 0) throw_value_error("Empty array");
    uint64_t pos = 0, best = 0;
    double v = 0.0;
    bool have = false;
    for_each_element(a.data.view(), [&](double x) {
        if (x == x && (!have || take(v, x))) {
            v = x;
            best = pos;
            have = true;
        }
        ++pos;
    });
    return best;
}

// Along an axis by the rule of arg_extreme: NaN is skipped, the first non-NaN element
// starts each lane and a later one replaces it only when strictly better (a lane of
// NaN alone gives 0).
template <class Better>
Array arg_along(const NdArray& a, std::optional<int32_t> axis, uint64_t (*whole)(const NdArray&)) {
    if (!axis) return Array::scalar(double(whole(a)));
    const Shape& shape = a.shape();
    if (*axis < 0 || size_t(*axis) >= shape.size()) throw_value_error("axis out of bounds");
    size_t k = size_t(*axis);
    Lanes g = lanes_along(shape, k);
    Array out = Array::zeros(shape.size() == 1 ? Shape{1} : shape_without_axis(shape, k));
    if (g.count() == 0 || g.len == 0) return out;
    RowMajor src(a.data);
    std::vector<double> best(g.inner);
    double* pos = out.origin();
    for (size_t o = 0; o < g.outer; ++o) {
        std::fill(best.begin(), best.end(), NAN);  // NaN: no element taken yet
        double* p = pos + o * g.inner;
        for (size_t j = 0; j < g.len; ++j) {
            const double* row = src.data() + (o * g.len + j) * g.inner;
            for (size_t i = 0; i < g.inner; ++i)
                if (row[i] == row[i] && (best[i] != best[i] || Better{}(row[i], best[i]))) {
                    best[i] = row[i];
                    p[i] = double(j);
                }
        }
    }
    return out;
}

// Running `op` from `start`: over everything in logical order, or down every lane.
template <class Op>
Array cumulative(const NdArray& a, OptAxis axis, double start, Op op) {
    const Array& x = a.data;
    size_t k = axis ? normalize_axis(*axis, x.ndim()) : 0;
    if (!axis || x.ndim() == 1) {  // one lane through everything
        size_t n = x.size();
        Array out = Array::uninitialized(Shape{n});
        double* p = out.origin();
        // One sequential pass; a row-major source is read in place.
        auto scan = [&](const double* in) {
            double acc = start;
            for (size_t i = 0; i < n; ++i) p[i] = acc = op(acc, in[i]);
        };
        if (x.is_row_major()) {
            with_pages_prefaulted(p, n, [&] { scan(x.origin()); });
        } else {
            copy_logical(x, p);
            scan(p);
        }
        return out;
    }
    Array out = Array::uninitialized(x.shape());
    double* p = out.origin();
    copy_logical(x, p);
    Lanes g = lanes_along(x.shape(), k);
    if (g.block() == 0) return out;
    // Each lane's running value is the element written before it in the same lane, so
    // a block is walked row by row over all its lanes; large blocks are cut into
    // independent groups of lanes.
    const size_t width = g.block() < 65536 ? g.inner : std::min<size_t>(g.inner, 2048);
    const size_t tiles = (g.inner + width - 1) / width;
    auto run = [&](size_t b, size_t e) {
        for (size_t u = b; u < e; ++u) {
            size_t o = u / tiles, i0 = (u % tiles) * width, n = std::min(width, g.inner - i0);
            double* row = p + o * g.block() + i0;
            for (size_t t = 0; t < n; ++t) row[t] = op(start, row[t]);
            for (size_t j = 1; j < g.len; ++j) {
                double* next = row + g.inner;
                for (size_t t = 0; t < n; ++t) next[t] = op(row[t], next[t]);
                row = next;
            }
        }
    };
    split_lanes(g.outer * tiles, g.len * width, Cost::Cheap, leveled(run), /*always=*/true);
    return out;
}

}  // namespace

Array array_sum(const NdArray& a, OptAxis axis) { return reduce(a, axis, SumRule{}, SumRule{}); }

Array array_mean(const NdArray& a, OptAxis axis) {
    if (axis) return means_along(a.data, normalize_axis(*axis, a.ndim()));
    size_t n = a.size();
    return Array::scalar(n == 0 ? 0.0 : total(a.data) / double(n));
}

Array array_std(const NdArray& a, OptAxis axis) { return deviation(a, axis, true); }
Array array_var(const NdArray& a, OptAxis axis) { return deviation(a, axis, false); }

Array array_max(const NdArray& a, OptAxis axis) {
    return reduce(a, axis, ExtremeRule<Greater, 4>{-INF}, ExtremeRule<Greater, 1>{-INF});
}
Array array_min(const NdArray& a, OptAxis axis) {
    return reduce(a, axis, ExtremeRule<Less, 4>{INF}, ExtremeRule<Less, 1>{INF});
}

Array array_prod(const NdArray& a, OptAxis axis) {
    if (!axis) return Array::scalar(fold_all(a.data, ProductRule{}));
    return fold_along(a.data, normalize_axis(*axis, a.ndim()), ProductRule{}, true);
}

Array array_ptp(const NdArray& a, OptAxis axis) {
    Array hi = array_max(a, axis), lo = array_min(a, axis);
    double* h = hi.origin();
    const double* l = lo.origin();
    for (size_t k = 0, n = hi.size(); k < n; ++k) h[k] = h[k] - l[k];
    return hi;
}

uint64_t array_argmax(const NdArray& a) {
    return arg_extreme(a, [](double v, double x) { return !(v > x); });
}
uint64_t array_argmin(const NdArray& a) {
    return arg_extreme(a, [](double v, double x) { return v > x; });
}

Array argmax_along(const NdArray& a, std::optional<int32_t> axis) {
    return arg_along<Greater>(a, axis, array_argmax);
}
Array argmin_along(const NdArray& a, std::optional<int32_t> axis) {
    return arg_along<Less>(a, axis, array_argmin);
}

Array array_cumsum(const NdArray& a, OptAxis axis) { return cumulative(a, axis, 0.0, Add{}); }
Array array_cumprod(const NdArray& a, OptAxis axis) { return cumulative(a, axis, 1.0, Multiply{}); }

Array array_diagonal(const NdArray& a, int64_t offset, uint64_t axis1, uint64_t axis2) {
    const Array& x = a.data;
    size_t nd = x.ndim();
    if (nd < 2) throw_value_error("diagonal requires at least 2-D array");
    if (axis1 >= nd) throw_value_error("axis1 out of bounds");
    if (axis2 >= nd) throw_value_error("axis2 out of bounds");
    size_t rows = x.shape()[axis1], cols = x.shape()[axis2];
    uint64_t mag = offset < 0 ? 0 - uint64_t(offset) : uint64_t(offset);
    size_t r0 = offset < 0 ? mag : 0, c0 = offset < 0 ? 0 : mag;
    // Every (i + r0, i + c0) inside both axes; an array without elements has none.
    size_t len = 0;
    if (x.size() != 0 && r0 < rows && c0 < cols) len = std::min(rows - r0, cols - c0);
    Array out = Array::uninitialized(Shape{len});
    if (len == 0) return out;
    ptrdiff_t s1 = x.strides()[axis1], s2 = x.strides()[axis2];
    const double* p;
    ptrdiff_t step;
    if (axis1 == axis2) {
        p = x.origin() + ptrdiff_t(r0) * s1;
        step = s1;
    } else {
        p = x.origin() + ptrdiff_t(r0) * s1 + ptrdiff_t(c0) * s2;
        step = s1 + s2;
    }
    double* o = out.origin();
    for (size_t i = 0; i < len; ++i) o[i] = p[ptrdiff_t(i) * step];
    return out;
}

double array_trace(const NdArray& a, int64_t offset, uint64_t axis1, uint64_t axis2) {
    Array d = array_diagonal(a, offset, axis1, axis2);
    double s = -0.0;
    const double* p = d.origin();
    for (size_t i = 0, n = d.size(); i < n; ++i) s = s + p[i];
    return s;
}

}  // namespace tvk
