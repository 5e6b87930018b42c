#include "statistics/average.h"

#include <optional>
#include <vector>

#include "core/lanes.h"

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

// The weights in row-major order, checked for their count and their sum; returns the sum.
double checked_weights(const Array& weights, size_t count, const char* count_error, std::optional<RowMajor>& w) {
    if (weights.size() != count) throw_value_error(count_error);
    if (count == 0) throw_value_error(ZERO_WEIGHTS);
    w.emplace(weights);
    double total = plain_sum(w->data(), count);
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
        double avg, total;
        RowMajor v(a);
        if (weights) {
            std::optional<RowMajor> w;
            total = checked_weights(*weights, m, "weights must have the same length as data", w);
            avg = weighted_sum(v.data(), w->data(), m) / total;
        } else {
            total = double(m);
            avg = plain_sum(v.data(), m) / total;
        }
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
        out[0] = (weights ? weighted_sum(in, w->data(), n) : plain_sum(in, n)) / total;
    });
    return with_totals(reduced, averages.origin(), g.count(), total, returned);
}

}  // namespace tvk
