#include "statistics/covariance.h"

#include <cmath>
#include <vector>

#include "core/lanes.h"

namespace tvk {

Array covariance_matrix(const Array& a, bool rowvar) {
    if (a.ndim() > 2) throw_value_error("Array must have at most 2 dimensions");
    RowMajor elements(a);
    const double* values = elements.data();
    size_t vars = 1, obs = a.size();
    if (a.ndim() == 2) {
        vars = rowvar ? a.shape()[0] : a.shape()[1];
        obs = rowvar ? a.shape()[1] : a.shape()[0];
    }
    // The result first: variables without observations can be far more than a
    // [vars, vars] result can hold, and are refused before a loop over them.
    Array out = Array::uninitialized(Shape{vars, vars});
    // Centred variables, one row of `obs` each. Every sum runs in index order, in blocks
    // with a check for signals between them; rows go to the pool.
    ScratchBuffer<double> centred;
    double* c = centred.get(vars * obs);
    split_lanes(vars, obs, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            double* row = c + i * obs;
            split_each(obs, [&](size_t k) { row[k] = rowvar ? values[i * obs + k] : values[k * vars + i]; });
            const double mean = sum_in_order(obs, -0.0, [row](size_t k) { return row[k]; }) / double(obs);
            split_each(obs, [&](size_t k) { row[k] = row[k] - mean; });
        }
    });
    const double scale = 1.0 / (double(obs) - 1.0);
    double* o = out.origin();
    // Entry (i, j) and its mirror take the same products in the same order.
    split_lanes(vars, vars * obs / 2 + 1, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = i; j < vars; ++j) {
                const double* x = c + i * obs;
                const double* y = c + j * obs;
                o[i * vars + j] = o[j * vars + i] = sum_in_order(obs, 0.0, [x, y](size_t k) { return x[k] * y[k]; }) * scale;
            }
    });
    return out;
}

Array correlation_matrix(const Array& a) {
    Array cov = covariance_matrix(a, true);
    const size_t n = cov.shape()[0];
    const double* c = cov.origin();
    std::vector<double> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = std::sqrt(c[i * (n + 1)]);
    Array out = Array::uninitialized(Shape{n, n});
    double* r = out.origin();
    split_lanes(n, n, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = 0; j < n; ++j) {
                const double p = s[i] * s[j];
                r[i * n + j] = p == 0.0 ? 0.0 : c[i * n + j] / p;
            }
    });
    return out;
}

}  // namespace tvk
