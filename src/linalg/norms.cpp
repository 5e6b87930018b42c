#include "linalg/norms.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/lanes.h"
#include "core/rescale.h"

namespace tvk::linalg {

namespace {

// Folds the elements of `a` in logical order: acc = step(acc, v), one element at a time,
// in blocks with a check for signals between them.
template <class Step>
double fold_in_order(const Array& a, double start, Step step) {
    RowMajor values(a);
    const double* v = values.data();
    return fold_in_checked_blocks(a.size(), start, [&](double acc, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) acc = step(acc, v[i]);
        return acc;
    });
}

struct AbsStep {
    double operator()(double acc, double v) const { return acc + std::fabs(v); }
};
struct SquareStep {
    double operator()(double acc, double v) const { return acc + v * v; }
};
struct MaxAbsStep {  // a NaN |v| is never greater, so it leaves acc alone
    double operator()(double acc, double v) const {
        double m = std::fabs(v);
        return m > acc ? m : acc;
    }
};

constexpr double INF = std::numeric_limits<double>::infinity();

bool accepted_order(double o) { return o == 1.0 || o == 2.0 || o >= INF; }

// Every lane along `ax` folded from +0.0 by `step`, under a square root for the 2-norm.
template <class Step, class Wrap = decltype(as_given)>
Array norm_along(const Array& x, size_t ax, bool root, Wrap wrap = as_given) {
    Array out = fold_along(x, ax, wrap(InOrderFold<Step>{0.0}));
    if (root) {
        double* r = out.origin();
        split_each(out.size(), [r](size_t k) { r[k] = std::sqrt(r[k]); });
    }
    return out;
}

// A 2-norm whose sum of squares overflowed, or sank to where its squares may have left the
// normal range (a NaN only comes from the elements).
bool norm_needs(double r) { return r == INF || r < ROOT_OF_PRODUCTS_LOW; }
double norm_back(double r, int k) { return times_power_of_two(r, k); }

// The 2-norms along `ax`, those at the range's edges computed again at unit scale.
Array two_norms_along(const Array& x, size_t ax) {
    Array out = norm_along<SquareStep>(x, ax, true);
    rescale_lanes(x, ax, out, norm_needs, unit_exponent,
                  [&](auto wrap) { return norm_along<SquareStep>(x, ax, true, wrap); }, norm_back);
    return out;
}

// √ of sum_squares_fold from -0.0 over all elements, computed again at unit scale at the range's edges.
double two_norm(const Array& x) {
    return rescale_all(x, std::sqrt(sum_squares_fold(x, -0.0)), norm_needs, unit_exponent,
                       [&](auto wrap) { return std::sqrt(fold_all(x, wrap(InOrderFold<SquareStep>{-0.0}))); },
                       norm_back);
}

// The largest sum of |a[i, j]| along the summed axis (columns for order 1, rows for +inf);
// a NaN sum is never greater, so it is never chosen. Each line is summed in index order.
double largest_line_sum(const Array& a, bool columns) {
    size_t m = a.shape()[0], n = a.shape()[1];
    size_t lines = columns ? n : m, len = columns ? m : n;
    double best = 0.0;
    if (len == 0) return best;  // every line sums to zero: no walk over (possibly 2^62) empty lines
    // A large matrix: the lines folded side by side on the pool (a column walked alone strides
    // across all of it), from +0.0, which gives the bits of -0.0 (each first term is |x|).
    if (goes_parallel(a.size(), Cost::Cheap)) return max_abs_fold(norm_along<AbsStep>(a, columns ? 0 : 1, false), best);
    const double* p = a.origin();
    ptrdiff_t along = columns ? a.strides()[0] : a.strides()[1];
    ptrdiff_t across = columns ? a.strides()[1] : a.strides()[0];
    for (size_t l = 0; l < lines; ++l) {
        double s = -0.0;
        const double* q = p + ptrdiff_t(l) * across;
        for (size_t i = 0; i < len; ++i) s = s + std::fabs(q[ptrdiff_t(i) * along]);
        if (s > best) best = s;
    }
    return best;
}

}  // namespace

double sum_abs_fold(const Array& a, double start) { return fold_in_order(a, start, AbsStep{}); }
double sum_squares_fold(const Array& a, double start) { return fold_in_order(a, start, SquareStep{}); }
double max_abs_fold(const Array& a, double start) { return fold_in_order(a, start, MaxAbsStep{}); }

std::string order_text(double o) {
    if (std::isnan(o)) return "NaN";
    if (std::isinf(o)) return o > 0 ? "inf" : "-inf";
    // The shortest digits that read back as the same double, never with an exponent.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, o, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

Array norm(const Array& x, std::optional<double> ord, std::optional<int64_t> axis) {
    double o = ord ? *ord : 2.0;
    size_t d = x.ndim();
    if (axis) {
        int64_t ax = *axis < 0 ? *axis + int64_t(d) : *axis;
        if (ax < 0 || ax >= int64_t(d)) throw_value_error("axis out of bounds");
        if (!accepted_order(o)) throw_value_error("Unsupported norm order: " + order_text(o));
        size_t k = size_t(ax);
        if (o == 1.0) return norm_along<AbsStep>(x, k, false);
        if (o == 2.0) return two_norms_along(x, k);
        return norm_along<MaxAbsStep>(x, k, false);
    }
    double v;
    if (d == 1) {
        if (o == 1.0) v = sum_abs_fold(x, -0.0);
        else if (o == 2.0) v = two_norm(x);
        else if (o >= INF) v = max_abs_fold(x, 0.0);
        else throw_value_error("Unsupported norm order for 1D array: " + order_text(o));
    } else if (d == 2) {
        if (o == 1.0) v = largest_line_sum(x, true);
        else if (o == 2.0) v = two_norm(x);
        else if (o >= INF) v = largest_line_sum(x, false);
        else throw_value_error("Unsupported norm order for matrix: " + order_text(o));
    } else {
        v = o == 2.0 ? two_norm(x) : sum_abs_fold(x, -0.0);
    }
    return Array::scalar(v);
}

double trace(const Array& a) {
    if (a.ndim() != 2 || a.shape()[0] != a.shape()[1]) throw_value_error("trace requires a square matrix");
    double s = 0.0;
    ptrdiff_t step = a.strides()[0] + a.strides()[1];
    for (size_t i = 0; i < a.shape()[0]; ++i) s = s + a.origin()[ptrdiff_t(i) * step];
    return s;
}

Array diagonal(const Array& a) {
    if (a.ndim() != 2) throw_value_error("diagonal requires a 2D array");
    size_t k = std::min(a.shape()[0], a.shape()[1]);
    Array out = Array::uninitialized(Shape{k});
    ptrdiff_t step = a.strides()[0] + a.strides()[1];
    for (size_t i = 0; i < k; ++i) out.origin()[i] = a.origin()[ptrdiff_t(i) * step];
    return out;
}

}  // namespace tvk::linalg
