#include "statistics/reductions.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/rescale.h"
#include "statistics/wide_deviations.h"

namespace tvk {
namespace {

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

// A mean is finite wherever its elements are, but their sum can overflow on the way to it.
bool mean_needs(double r) { return !std::isfinite(r); }
// A variance below the normal range, or out of it, may come from squares that left it (or
// from a mean that overflowed first); a standard deviation is its root.
bool variance_needs(double r) { return !(r >= PRODUCTS_LOW && r <= std::numeric_limits<double>::max()); }
bool deviation_needs(double r) { return !(r >= ROOT_OF_PRODUCTS_LOW && r <= std::numeric_limits<double>::max()); }

// Lane means along a normalised axis; ValueError "Invalid axis" for a zero-length axis.
// wrap passes each fold rule on (see core/rescale.h).
template <class Wrap>
Array means_along(const Array& x, size_t axis, Wrap wrap) {
    size_t len = x.shape()[axis];
    if (len == 0) throw_value_error("Invalid axis");
    Array m = fold_along(x, axis, wrap(SumRule{}));
    double* p = m.origin();
    split_each(m.size(), [p, len = double(len)](size_t k) { p[k] = p[k] / len; });
    return m;
}

// The variance (or standard deviation) of the n elements x(t)·2^k, taken in double-double
// on x(0 .. n) (see statistics/wide_deviations.h) and rounded once at scale.
template <class X>
double wide_deviation(size_t n, int k, bool split, bool root, X&& x) {
    const DD variance = wide_variance(n, split, x);
    return root ? rounded_at_scale(sqrt(variance), k) : rounded_at_scale(variance, 2 * k);
}

Array deviation(const Array& x, OptAxis axis, bool root) {
    auto needs = root ? deviation_needs : variance_needs;
    // Lanes taken again at unit scale (by the factor 2^-k) come back at scale already.
    auto as_taken = [](double r, int) { return r; };
    if (!axis) {
        size_t n = x.size();
        if (n == 0) return Array::scalar(0.0);
        RowMajor src(x);
        auto compute = [&](auto wrap) {
            double mean = fold_contiguous(src.data(), n, wrap(SumRule{}), 0) / double(n);
            double s = fold_contiguous(src.data(), n, wrap(InterleavedSum<SquaredDeviation>{{mean}}), 0);
            return root ? std::sqrt(s / double(n)) : s / double(n);
        };
        auto again = [&](ScaledView view) {
            const double f = view.factor[0];
            const double* v = src.data();
            return wide_deviation(n, -std::ilogb(f), /*split=*/true, root, [v, f](size_t t) { return v[t] * f; });
        };
        return Array::scalar(rescale_all(x, compute(as_given), needs, unit_exponent, again, as_taken));
    }
    size_t k = normalize_axis(*axis, x.ndim());
    auto compute = [&](auto wrap) {
        Array means = means_along(x, k, wrap);
        return fold_along(x, k, wrap(DeviationRule{means.origin(), double(x.shape()[k]), root}), /*pool=*/true);
    };
    // Only the lanes brought to unit scale (those whose factor is not 1) are taken again.
    auto again = [&](ScaledView view) {
        const Lanes g = lanes_along(x.shape(), k);
        RowMajor src(x);
        Array out = Array::uninitialized(Shape{g.count()});
        double* r = out.origin();
        split_lanes(g.count(), g.len, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t lane = b; lane < e; ++lane) {
                const double f = view.factor[lane];
                const double* first = src.data() + lane / g.inner * g.block() + lane % g.inner;
                if (f == 1.0) continue;
                r[lane] = wide_deviation(g.len, -std::ilogb(f), /*split=*/false, root,
                                         [first, f, step = g.inner](size_t t) { return first[t * step] * f; });
            }
        });
        return out;
    };
    Array out = compute(as_given);
    rescale_lanes(x, k, out, needs, unit_exponent, again, as_taken);
    return out;
}

template <class Take>
uint64_t arg_extreme(const Array& a, Take take) {
    if (a.size() == 0) throw_value_error("Empty array");
    return arg_extreme_all(a, take);
}

// Along a non-negative axis the first of equal extremes; a 1-D array gives shape (1,).
template <class Take>
Array arg_along(const Array& a, std::optional<int32_t> axis, uint64_t (*whole)(const Array&), Take take) {
    if (!axis) return Array::scalar(double(whole(a)));
    if (*axis < 0 || size_t(*axis) >= a.ndim()) throw_value_error("axis out of bounds");
    Array out = arg_extreme_along(a, size_t(*axis), take);
    if (a.ndim() == 1) return Array::filled(Shape{1}, out.origin()[0]);
    return out;
}

}  // namespace

Array array_mean(const Array& a, OptAxis axis) {
    auto back = [](double r, int k) { return times_power_of_two(r, k); };
    if (axis) {
        size_t k = normalize_axis(*axis, a.ndim());
        auto compute = [&](auto wrap) { return means_along(a, k, wrap); };
        Array out = compute(as_given);
        size_t len = a.shape()[k];
        rescale_lanes(a, k, out, mean_needs, [len](double m) { return headroom_exponent(m, len); }, compute, back);
        return out;
    }
    size_t n = a.size();
    if (n == 0) return Array::scalar(0.0);
    auto compute = [&](auto wrap) { return fold_all(a, wrap(total)) / double(n); };
    auto exponent = [n](double m) { return headroom_exponent(m, n); };
    return Array::scalar(rescale_all(a, compute(as_given), mean_needs, exponent, compute, back));
}

Array array_std(const Array& a, OptAxis axis) { return deviation(a, axis, true); }
Array array_var(const Array& a, OptAxis axis) { return deviation(a, axis, false); }

Array array_ptp(const Array& a, OptAxis axis) {
    Array hi = fold_over(a, axis, largest, largest_in_lane), lo = fold_over(a, axis, smallest, smallest_in_lane);
    double* h = hi.origin();
    const double* l = lo.origin();
    split_each(hi.size(), [h, l](size_t k) { h[k] = h[k] - l[k]; });
    return hi;
}

// Over everything the last of equal maxima and the first of equal minima.
uint64_t array_argmax(const Array& a) {
    return arg_extreme(a, [](double v, double x) { return !(v > x); });
}
uint64_t array_argmin(const Array& a) {
    return arg_extreme(a, [](double v, double x) { return v > x; });
}

Array argmax_along(const Array& a, std::optional<int32_t> axis) {
    return arg_along(a, axis, array_argmax, [](double v, double x) { return x > v; });
}
Array argmin_along(const Array& a, std::optional<int32_t> axis) {
    return arg_along(a, axis, array_argmin, [](double v, double x) { return x < v; });
}

Array array_diagonal(const Array& x, int64_t offset, uint64_t axis1, uint64_t axis2) {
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

double array_trace(const Array& a, int64_t offset, uint64_t axis1, uint64_t axis2) {
    Array d = array_diagonal(a, offset, axis1, axis2);
    double s = -0.0;
    const double* p = d.origin();
    for (size_t i = 0, n = d.size(); i < n; ++i) s = s + p[i];
    return s;
}

}  // namespace tvk
