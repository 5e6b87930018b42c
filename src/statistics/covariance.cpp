#include "statistics/covariance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "core/rescale.h"

namespace tvk {
namespace {

// The covariance matrix of the variables each multiplied by a power of two of its own,
// 2^-k[i]: entry (i, j) is cov[i][j]·2^-(k[i] + k[j]). A variable far from unit scale
// (see unit_exponent) is brought to it, so that no mean, deviation, product or sum leaves
// the range on the way to a covariance or a correlation inside it; every other one has
// k = 0 and its entries are the covariances themselves, bit for bit.
struct ScaledCovariance {
    Array matrix;
    std::vector<int> k;
};

ScaledCovariance scaled_covariance(const Array& a, bool rowvar) {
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
    ScaledCovariance out{Array::uninitialized(Shape{vars, vars}), std::vector<int>(vars, 0)};
    double* o = out.matrix.origin();
    if (obs == 0) {  // no observation: nothing was computed, so nothing is known
        fill_elements(o, vars * vars, std::numeric_limits<double>::quiet_NaN());
        return out;
    }
    // Centred variables, one row of `obs` each. Every sum runs in index order, in blocks
    // with a check for signals between them; rows go to the pool.
    ScratchBuffer<double> centred;
    double* c = centred.get(vars * obs);
    int* k = out.k.data();
    split_lanes(vars, obs, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            double* row = c + i * obs;
            split_each(obs, [&](size_t t) { row[t] = rowvar ? values[i * obs + t] : values[t * vars + i]; });
            if ((k[i] = unit_exponent(largest_finite(row, obs))) == 0) {
                const double mean = sum_in_order(obs, -0.0, [row](size_t t) { return row[t]; }) / double(obs);
                split_each(obs, [&](size_t t) { row[t] = row[t] - mean; });
                continue;
            }
            // Taken to unit scale, a variable is centred on its first value x0: each deviation
            // is (x - x0) - d with d the mean of x - x0, so equal values give exact zeros and
            // the rounding of a mean near x0 never reaches the products (scaled back, 2^-104
            // of the square of a large variable could overflow).
            const double f = times_power_of_two(1.0, -k[i]);
            const double origin = row[0] * f;
            split_each(obs, [&](size_t t) { row[t] = row[t] * f - origin; });
            const double d = sum_in_order(obs, -0.0, [row](size_t t) { return row[t]; }) / double(obs);
            split_each(obs, [&](size_t t) { row[t] = row[t] - d; });
        }
    });
    const double scale = 1.0 / (double(obs) - 1.0);
    // Entry (i, j) and its mirror take the same products in the same order.
    split_lanes(vars, vars * obs / 2 + 1, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = i; j < vars; ++j) {
                const double* x = c + i * obs;
                const double* y = c + j * obs;
                o[i * vars + j] = o[j * vars + i] = sum_in_order(obs, 0.0, [x, y](size_t t) { return x[t] * y[t]; }) * scale;
            }
    });
    return out;
}

}  // namespace

Array covariance_matrix(const Array& a, bool rowvar) {
    ScaledCovariance sc = scaled_covariance(a, rowvar);
    const std::vector<int>& k = sc.k;
    if (std::any_of(k.begin(), k.end(), [](int e) { return e != 0; })) {
        const size_t n = k.size();
        double* o = sc.matrix.origin();
        split_lanes(n, n, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i)
                for (size_t j = 0; j < n; ++j) o[i * n + j] = times_power_of_two(o[i * n + j], k[i] + k[j]);
        });
    }
    return std::move(sc.matrix);
}

// A correlation does not depend on the variables' scales: it is taken from the scaled
// covariances as they stand.
Array correlation_matrix(const Array& a) {
    Array cov = std::move(scaled_covariance(a, true).matrix);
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
