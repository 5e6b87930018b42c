#include "statistics/reductions.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "rules/arithmetic.h"
#include "rules/comparison.h"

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

// A whole-array fold as a 0-d array, or a fold along the axis.
template <class WholeRule, class LaneRule>
Array reduce(const NdArray& a, OptAxis axis, const WholeRule& whole, const LaneRule& lane) {
    if (!axis) return Array::scalar(fold_all(a.data, whole));
    return fold_along(a.data, normalize_axis(*axis, a.ndim()), lane);
}

double total(const Array& x) { return fold_all(x, SumRule{}); }

// Lane means along a normalised axis; ValueError "Invalid axis" for a zero-length axis.
Array means_along(const Array& x, size_t axis) {
    size_t len = x.shape()[axis];
    if (len == 0) throw_value_error("Invalid axis");
    Array m = fold_along(x, axis, SumRule{});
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
    return fold_along(x, k, DeviationRule{means.origin(), double(x.shape()[k]), root}, /*pool=*/true);
}

template <class Take>
uint64_t arg_extreme(const NdArray& a, Take take) {
    if (a.size() == 0) throw_value_error("Empty array");
    return arg_extreme_all(a.data, take);
}

// Along a non-negative axis the first of equal extremes; a 1-D array gives shape (1,).
template <class Take>
Array arg_along(const NdArray& a, std::optional<int32_t> axis, uint64_t (*whole)(const NdArray&), Take take) {
    if (!axis) return Array::scalar(double(whole(a)));
    if (*axis < 0 || size_t(*axis) >= a.ndim()) throw_value_error("axis out of bounds");
    Array out = arg_extreme_along(a.data, size_t(*axis), take);
    if (a.ndim() == 1) return Array::filled(Shape{1}, out.origin()[0]);
    return out;
}

template <class Op>
Array cumulative(const NdArray& a, OptAxis axis, double start, Op op) {
    if (!axis) return scan_all(a.data, start, op);
    return scan_along(a.data, normalize_axis(*axis, a.ndim()), start, op);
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
    if (!axis) return Array::scalar(fold_all(a.data, InOrderFold<Multiply>{1.0}));
    return fold_along(a.data, normalize_axis(*axis, a.ndim()), InOrderFold<Multiply>{1.0}, /*pool=*/true);
}

Array array_ptp(const NdArray& a, OptAxis axis) {
    Array hi = array_max(a, axis), lo = array_min(a, axis);
    double* h = hi.origin();
    const double* l = lo.origin();
    for (size_t k = 0, n = hi.size(); k < n; ++k) h[k] = h[k] - l[k];
    return hi;
}

// Over everything the last of equal maxima and the first of equal minima.
uint64_t array_argmax(const NdArray& a) {
    return arg_extreme(a, [](double v, double x) { return !(v > x); });
}
uint64_t array_argmin(const NdArray& a) {
    return arg_extreme(a, [](double v, double x) { return v > x; });
}

Array argmax_along(const NdArray& a, std::optional<int32_t> axis) {
    return arg_along(a, axis, array_argmax, [](double v, double x) { return x > v; });
}
Array argmin_along(const NdArray& a, std::optional<int32_t> axis) {
    return arg_along(a, axis, array_argmin, [](double v, double x) { return x < v; });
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
