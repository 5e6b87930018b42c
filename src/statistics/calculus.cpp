#include "statistics/calculus.h"

#include <algorithm>
#include <vector>

#include "core/lanes.h"

namespace tvk {

Array array_diff(const Array& a, int64_t n, int64_t axis) {
    const size_t k = normalize_axis(axis, a.ndim());
    if (n <= 0) return a.to_row_major();
    const size_t len = a.shape()[k];
    // Repetition r starts with len - r + 1 elements.
    if (uint64_t(n) >= len) throw_value_error("Cannot compute diff: axis has less than 2 elements");
    const size_t reps = size_t(n), out_len = len - reps;
    // Each repetition in place in a private copy of the lane, front to back: element
    // j + 1 still holds the previous round's value when element j reads it.
    struct Lane {
        std::vector<double> values;
    };
    Array out = map_lanes<Lane>(a, k, out_len, [&](const double* in, double* res, Lane& lane) {
        std::vector<double>& v = lane.values;
        v.assign(in, in + len);
        for (size_t r = 1; r <= reps; ++r)
            for (size_t j = 0; j + r < len; ++j) v[j] = v[j + 1] - v[j];
        std::copy_n(v.data(), out_len, res);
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
    split_range(n - 2, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b + 1; i < e + 1; ++i) g[i] = (v[i + 1] - v[i - 1]) * 0.5;
    });
    g[n - 1] = v[n - 1] - v[n - 2];
    return out;
}

Array array_trapz(const Array& y, double dx) {
    const size_t n = y.size();
    if (n < 2) return Array::scalar(0.0);
    RowMajor values(y);
    const double* v = values.data();
    double total = 0.0;
    for (size_t i = 0; i + 1 < n; ++i) total = total + ((v[i] + v[i + 1]) * 0.5) * dx;
    return Array::scalar(total);
}

}  // namespace tvk
