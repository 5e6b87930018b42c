#include "statistics/covariance.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "core/rescale.h"
#include "statistics/wide_deviations.h"

namespace tvk {
namespace {

// The covariance matrix of the variables each multiplied by a power of two of its own,
// 2^-k[i]: entry (i, j) is cov[i][j]·2^-(k[i] + k[j]). A variable far from unit scale
// (see unit_exponent) is brought to it, so that no mean, deviation, product or sum leaves
// the range on the way to a covariance or a correlation inside it; every other one has
// k = 0, and entries between two such are the covariances themselves, bit for bit.
struct ScaledCovariance {
    Array matrix;  // the entries between two variables at k = 0
    std::vector<int> k;
    // Where some variable was brought to unit scale: the entries with such a variable, and
    // every diagonal entry, in double-double, row-major (see statistics/wide_deviations.h).
    // Empty where none was.
    std::vector<DD> wide;
};

// sc.wide (see ScaledCovariance); `value(i, t)` is observation t of variable i as given.
template <class Value>
void wide_covariances(ScaledCovariance& sc, size_t vars, size_t obs, Value value) {
    const int* k = sc.k.data();
    ScratchBuffer<DD> deviations;
    DD* d = deviations.get(vars * obs);
    split_lanes(vars, obs, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const double f = times_power_of_two(1.0, -k[i]);
            auto at = [&](size_t t) { return value(i, t) * f; };
            const WideMean mean = wide_mean(obs, /*split=*/false, at);
            split_each(obs, [&](size_t t) { d[i * obs + t] = mean.deviation(at(t)); });
        }
    });
    sc.wide.assign(vars * vars, DD{});
    DD* w = sc.wide.data();
    const DD divisor{double(obs) - 1.0, 0.0};
    // Entry (i, j) and its mirror take the same products in the same order.
    split_lanes(vars, vars * obs / 2 + 1, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = i; j < vars; ++j) {
                if (i != j && k[i] == 0 && k[j] == 0) continue;
                const DD* x = d + i * obs;
                const DD* y = d + j * obs;
                const DD sum = wide_sum(obs, /*split=*/false, [x, y](size_t t) { return x[t] * y[t]; });
                w[i * vars + j] = w[j * vars + i] = sum / divisor;
            }
    });
}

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
    ScaledCovariance out{Array::uninitialized(Shape{vars, vars}), std::vector<int>(vars, 0), {}};
    double* o = out.matrix.origin();
    if (obs == 0) {  // no observation: nothing was computed, so nothing is known
        fill_elements(o, vars * vars, std::numeric_limits<double>::quiet_NaN());
        return out;
    }
    auto value = [values, rowvar, vars, obs](size_t i, size_t t) {
        return rowvar ? values[i * obs + t] : values[t * vars + i];
    };
    // Centred variables, one row of `obs` each. Every sum runs in index order, in blocks
    // with a check for signals between them; rows go to the pool.
    ScratchBuffer<double> centred;
    double* c = centred.get(vars * obs);
    int* k = out.k.data();
    split_lanes(vars, obs, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            double* row = c + i * obs;
            split_each(obs, [&](size_t t) { row[t] = rowvar ? values[i * obs + t] : values[t * vars + i]; });
            if ((k[i] = unit_exponent(largest_finite(row, obs))) != 0) continue;  // taken in double-double
            const double mean = sum_in_order(obs, -0.0, [row](size_t t) { return row[t]; }) / double(obs);
            split_each(obs, [&](size_t t) { row[t] = row[t] - mean; });
        }
    });
    const double scale = 1.0 / (double(obs) - 1.0);
    // Entry (i, j) and its mirror take the same products in the same order.
    split_lanes(vars, vars * obs / 2 + 1, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = i; j < vars; ++j) {
                if (k[i] != 0 || k[j] != 0) continue;  // in sc.wide
                const double* x = c + i * obs;
                const double* y = c + j * obs;
                const double sum = sum_in_order(obs, 0.0, [x, y](size_t t) { return x[t] * y[t]; });
                o[i * vars + j] = o[j * vars + i] = sum * scale;
            }
    });
    if (std::any_of(out.k.begin(), out.k.end(), [](int e) { return e != 0; })) wide_covariances(out, vars, obs, value);
    return out;
}

}  // namespace

Array covariance_matrix(const Array& a, bool rowvar) {
    ScaledCovariance sc = scaled_covariance(a, rowvar);
    const std::vector<int>& k = sc.k;
    if (std::any_of(k.begin(), k.end(), [](int e) { return e != 0; })) {
        const size_t n = k.size();
        double* o = sc.matrix.origin();
        const DD* w = sc.wide.data();
        split_lanes(n, n, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i)
                for (size_t j = 0; j < n; ++j)
                    if (k[i] != 0 || k[j] != 0) o[i * n + j] = rounded_at_scale(w[i * n + j], k[i] + k[j]);
        });
    }
    return std::move(sc.matrix);
}

// A correlation does not depend on the variables' scales: it is taken from the scaled
// covariances as they stand, in double-double where a variable was brought to unit scale.
Array correlation_matrix(const Array& a) {
    ScaledCovariance sc = scaled_covariance(a, true);
    const size_t n = sc.matrix.shape()[0];
    const double* c = sc.matrix.origin();
    const int* k = sc.k.data();
    const DD* w = sc.wide.data();
    std::vector<double> s(n);
    std::vector<DD> wide_s(sc.wide.empty() ? 0 : n);
    for (size_t i = 0; i < n; ++i) s[i] = k[i] == 0 ? std::sqrt(c[i * (n + 1)]) : 0.0;
    for (size_t i = 0; i < wide_s.size(); ++i) wide_s[i] = sqrt(w[i * (n + 1)]);
    Array out = Array::uninitialized(Shape{n, n});
    double* r = out.origin();
    split_lanes(n, n, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = 0; j < n; ++j) {
                if (k[i] != 0 || k[j] != 0) {
                    const DD p = wide_s[i] * wide_s[j];
                    r[i * n + j] = p.hi == 0.0 ? 0.0 : (w[i * n + j] / p).hi;
                    continue;
                }
                const double p = s[i] * s[j];
                r[i * n + j] = p == 0.0 ? 0.0 : c[i * n + j] / p;
            }
    });
    return out;
}

}  // namespace tvk
