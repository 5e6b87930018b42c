#include "statistics/average.h"

#include <bit>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "core/lanes.h"
#include "core/rescale.h"

namespace tvk {
namespace {

constexpr const char* ZERO_WEIGHTS = "sum of weights must not be zero";

// Sums in index order from -0.0.
double plain_sum(const double* v, size_t n) {
    return sum_in_order(n, -0.0, [v](size_t i) { return v[i]; });
}
double weighted_sum(const double* v, const double* w, size_t n) {
    return sum_in_order(n, -0.0, [v, w](size_t i) { return v[i] * w[i]; });
}
// The plain sum of the values times 2^-k (k from headroom_exponent: a normal factor).
double scaled_sum(const double* v, size_t n, int k) {
    const double f = times_power_of_two(1.0, -k);
    return sum_in_order(n, -0.0, [v, f](size_t i) { return v[i] * f; });
}

// v·w·2^-shift, rounded as v·w is however far v·w lies outside the range: the product of
// the significands, then the exponents. Zeros, infinities and NaN multiply as they are.
double scaled_product(double v, double w, int shift) {
    if (v == 0.0 || w == 0.0 || !std::isfinite(v) || !std::isfinite(w)) return v * w;
    const int a = std::ilogb(v), b = std::ilogb(w);
    return times_power_of_two(times_power_of_two(v, -a) * times_power_of_two(w, -b), a + b - shift);
}

// a / b · 2^k, rounded as a / b is, wherever a and b lie: the quotient of the
// significands, then the exponents.
double scaled_quotient(double a, double b, int k) {
    if (a == 0.0 || b == 0.0 || !std::isfinite(a) || !std::isfinite(b)) return times_power_of_two(a / b, k);
    const int ea = std::ilogb(a), eb = std::ilogb(b);
    return times_power_of_two(times_power_of_two(a, -ea) / times_power_of_two(b, -eb), ea - eb + k);
}

// The weighted average again, where a product or a sum left the range: the products scaled
// so that the largest and every running sum stay finite, the weights likewise.
double rescaled_weighted_average(const double* v, const double* w, size_t n, double avg) {
    const int top = fold_in_checked_blocks(n, INT_MIN, [v, w](int t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            if (v[i] != 0.0 && w[i] != 0.0 && std::isfinite(v[i]) && std::isfinite(w[i]))
                t = std::max(t, std::ilogb(v[i]) + std::ilogb(w[i]));
        return t;
    });
    if (top == INT_MIN) return avg;  // no finite non-zero product: nothing to scale
    // Products below 2^(top + 2 - shift), n of them below 2^1023.
    const int shift = top + int(std::bit_width(n)) + 1 - 1021;
    const int kw = headroom_exponent(largest_finite(w, n), n);
    const double s = sum_in_order(n, -0.0, [&](size_t i) { return scaled_product(v[i], w[i], shift); });
    return scaled_quotient(s, scaled_sum(w, n, kw), shift - kw);
}

// The average of one lane of n values: its (weighted) sum over `total`, computed again where
// a sum or a product left the range on the way to an average inside it. The fast path's
// result shows it: not finite, or a weighted sum small enough to have lost products.
double lane_average(const double* v, const double* w, size_t n, double total) {
    if (!w) {
        const double avg = plain_sum(v, n) / total;
        if (std::isfinite(avg)) return avg;
        const int k = headroom_exponent(largest_finite(v, n), n);
        return k == 0 ? avg : times_power_of_two(scaled_sum(v, n, k) / total, k);
    }
    const double s = weighted_sum(v, w, n), avg = s / total;
    if (std::isfinite(avg) && std::isfinite(total) && std::fabs(s) >= PRODUCTS_LOW) return avg;
    return rescaled_weighted_average(v, w, n, avg);
}

// The weights in row-major order, checked for their count and their sum; returns the sum
// (computed again at a smaller scale where it overflowed on the way to a finite sum).
double checked_weights(const Array& weights, size_t count, const char* count_error, std::optional<RowMajor>& w) {
    if (weights.size() != count) throw_value_error(count_error);
    if (count == 0) throw_value_error(ZERO_WEIGHTS);
    w.emplace(weights);
    double total = plain_sum(w->data(), count);
    if (!std::isfinite(total))
        if (int k = headroom_exponent(largest_finite(w->data(), count), count); k != 0)
            total = times_power_of_two(scaled_sum(w->data(), count, k), k);
    if (total == 0.0) throw_value_error(ZERO_WEIGHTS);
    return total;
}

// Averages (with `returned`, each followed by the weight total) in a new array of
// `shape`, with a last axis of 2 appended for `returned`.
Array with_totals(Shape shape, const double* averages, size_t count, double total, bool returned) {
    if (returned) shape.push_back(2);
    Array out = Array::uninitialized(shape);
    double* o = out.origin();
    if (!returned) {
        copy_elements(o, averages, count);
        return out;
    }
    split_each(count, [&](size_t k) {
        o[2 * k] = averages[k];
        o[2 * k + 1] = total;
    });
    return out;
}

}  // namespace

Array array_average(const Array& a, std::optional<int64_t> axis, const Array* weights, bool returned) {
    if (!axis) {
        const size_t m = a.size();
        double total;
        RowMajor v(a);
        std::optional<RowMajor> w;
        if (weights) total = checked_weights(*weights, m, "weights must have the same length as data", w);
        else total = double(m);
        double avg = lane_average(v.data(), w ? w->data() : nullptr, m, total);
        return with_totals(Shape{}, &avg, 1, total, returned);
    }
    const size_t k = normalize_axis(*axis, a.ndim());
    const size_t n = a.shape()[k];
    const Shape reduced = shape_without_axis(a.shape(), k);
    const Lanes g = lanes_along(a.shape(), k);
    // The weights are the same for every lane, so is their total; they are checked
    // only when there is a lane to average.
    std::optional<RowMajor> w;
    double total = double(n);
    if (weights && g.count() > 0)
        total = checked_weights(*weights, n, "weights must have the same length as the axis dimension", w);
    struct NoScratch {};
    Array averages = map_lanes<NoScratch>(a, k, 1, [&](const double* in, double* out, NoScratch&) {
        out[0] = lane_average(in, w ? w->data() : nullptr, n, total);
    });
    return with_totals(reduced, averages.origin(), g.count(), total, returned);
}

}  // namespace tvk
