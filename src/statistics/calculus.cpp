#include "statistics/calculus.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/lanes.h"
#include "core/rescale.h"

namespace tvk {

Array array_diff(const Array& a, int64_t n, int64_t axis) {
    const size_t k = normalize_axis(axis, a.ndim());
    if (n <= 0) return a.to_row_major();
    const size_t len = a.shape()[k];
    // Repetition r starts with len - r + 1 elements.
    if (uint64_t(n) >= len) throw_value_error("Cannot compute diff: axis has less than 2 elements");
    const size_t reps = size_t(n), out_len = len - reps;
    // Repetition r reads the values of the one before (the lane itself first) and writes
    // its own: the last into the result, the others into two buffers in turn. Each writes
    // every element by itself, in pieces on the pool for a long lane.
    struct Lane {
        ScratchBuffer<double> rounds[2];
    };
    Array out = map_lanes<Lane>(a, k, out_len, [&](const double* in, double* res, Lane& lane) {
        const double* from = in;
        for (size_t r = 1; r <= reps; ++r) {
            double* to = r == reps ? res : lane.rounds[r % 2].get(len - r);
            split_each(len - r, [&](size_t j) { to[j] = from[j + 1] - from[j]; });
            from = to;
        }
    });
    return out;
}

Array array_gradient(const Array& f) {
    const size_t n = f.size();
    if (n == 0) throw_value_error("Empty array");
    if (n == 1) return Array::scalar(0.0);
    RowMajor values(f);
    const double* v = values.data();
    Array out = Array::uninitialized(Shape{n});
    double* g = out.origin();
    g[0] = v[1] - v[0];
    // A difference of finite values that overflows is halved first (exact away from the
    // subnormals, which such values are far from): the same value as with an unbounded range.
    split_each(n - 2, [&](size_t j) {
        const double d = v[j + 2] - v[j];
        g[j + 1] = std::isinf(d) ? v[j + 2] * 0.5 - v[j] * 0.5 : d * 0.5;
    });
    g[n - 1] = v[n - 1] - v[n - 2];
    return out;
}

Array array_trapz(const Array& y, double dx) {
    const size_t n = y.size();
    if (n < 2) return Array::scalar(0.0);
    RowMajor values(y);
    const double* v = values.data();
    // Each pair sum times half the step: ((a + b)·0.5)·dx to the bit wherever both halvings
    // are exact (one rounding of the same product), and rounded once where the pair's half would
    // drop its last bit among the subnormals (2.5e-324 times 1e300 is not zero). A step whose
    // half is inexact keeps the halving of the pair.
    auto integral = [v, n](double scale, double step) {
        auto pair = [v, scale](size_t i) { return v[i] * scale + v[i + 1] * scale; };
        const double half_step = step * 0.5;
        if (half_step + half_step == step)
            return sum_in_order(n - 1, 0.0, [&](size_t i) { return pair(i) * half_step; });
        return sum_in_order(n - 1, 0.0, [&](size_t i) { return (pair(i) * 0.5) * step; });
    };
    double total = integral(1.0, dx);
    // A pair sum, a term or the running total that overflowed: the values and dx taken to
    // scales under which none can, and the total scaled back (infinite again where the
    // integral itself is).
    if (!std::isfinite(total) && std::isfinite(dx)) {
        const int kd = std::max(0, std::ilogb(dx));
        const int k = headroom_exponent(largest_finite(v, n), n, 2);
        if (k + kd != 0)
            total = times_power_of_two(integral(times_power_of_two(1.0, -k), times_power_of_two(dx, -kd)), k + kd);
    }
    return Array::scalar(total);
}

}  // namespace tvk
