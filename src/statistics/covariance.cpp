#include "statistics/covariance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <climits>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/exact.h"
#include "core/interrupt.h"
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
    // every diagonal entry, in double-double, row-major (see statistics/wide_deviations.h),
    // each with a bound on its distance from the exact covariance at unit scale
    // (wide_bound). Empty where none was.
    std::vector<DD> wide;
    std::vector<double> bound;
    size_t observations = 0;
};

// What the bound on a double-double covariance needs of each of its two variables.
struct WideVariable {
    double root = 0.0;  // at least √(Σ Δ_t²), Δ the exact deviations of the values at unit scale
    bool lost = false;  // some value lost bits where it was brought to unit scale (below 2^-1022 there)
};

// ρ of n values: the relative error of a sum of products of their deviations (see wide_bound).
double deviation_error(size_t n) {
    const double count = double(n);
    return (count + 8.0) * (count + 8.0) * 0x1p-104 + (36.0 * std::sqrt(count) + 16.0) * 0x1p-106;
}

// The bound on |w − C|, for the double-double covariance w of two variables at unit scale (the
// values a_t, b_t as stored there, n of them) and the exact covariance C of the values as given,
// times the same powers of two. Its proof, with u = 2^-53 and Δ, E the exact deviations of a and b:
// - The deviations are d_t = (a_t − a_0) − σ, σ the mean of the exact differences a_t − a_0 as
//   wide_mean forms it. wide_sum's running sums keep their high parts exactly and add the rest
//   plainly: a sum of n terms is within γ = (n + 8)²·u²·Σ|term| of the terms' sum (the low part
//   holds at most n·u·Σ|term|, and each of its 2n additions rounds by u of that). So
//   d_t = Δ_t + κ + r_t: κ, one error of σ for every t, within γ·max|a_t − a_0| + 4u²|σ|, and
//   r_t, the rounding of the difference, within 4u²(|a_t − a_0| + |σ|) ≤ 9u²·max|Δ|. Every
//   |a_t − a_0| ≤ 2·max|Δ| ≤ 2√(ΣΔ²) = 2·S_a.
// - Σ d_t·e_t (e of b alike) = ΣΔE + κ_a·ΣE + κ_b·ΣΔ + Σ(r_a E + Δ r_b) + terms of the errors'
//   squares. ΣE = ΣΔ = 0 exactly, so the means' errors cancel to first order; the r terms are
//   within 9u²·2·S_a·√n·S_b each (Cauchy–Schwarz). The products round by 8u² each, their sum by
//   γ·Σ|d e| ≤ γ·√(Σd²·Σe²). Where both variables vary, a product below the normal range can
//   lose up to 2^-1074 (n of them); a variable whose deviations are all exactly zero is constant
//   (every a_t equals a_0, so σ = 0), and its products are exact zeros.
// - So |Σ d e − ΣΔE| ≤ ρ·S_a·S_b (+ n·2^-1074 where both vary), ρ = γ' + (36√n + 16)·u², γ'
//   the sum's γ and the squares of errors within 2% of S_a·S_b as long as 8√n·ρ ≤ 2^-9.
// - S_a from the computed Σ d² (diagonal, same sums): √ΣΔ² ≤ √Σd² + √n·(|κ| + max|r|) ≤ √Σd² +
//   2√n·ρ·S_a, so S_a ≤ √((Σd² + n·2^-1072)/(1 − ρ))·(1 + 2^-8) (the 2^-1072 the squares lost).
// - A value brought down to unit scale (k > 0) rounds to the subnormal grid, by at most 2^-1075;
//   each deviation then moves by at most 2^-1074, and ΣΔE by 2^-1074·√n·(S_b + S_a) at most.
// - w is that sum over n − 1 in double-double, within 4u² of itself; the bound's own roundings
//   and the ends of the interval w ± bound are covered by the factor and the term in 2^-99.
double wide_bound(const WideVariable& a, const WideVariable& b, size_t n, DD w) {
    const double count = double(n), root_n = std::sqrt(count), rho = deviation_error(n);
    if (!(8.0 * root_n * rho <= 0x1p-9)) return INFINITY;  // beyond any sample that fits in memory
    double sums = 1.02 * rho * a.root * b.root;
    if (a.root > 0.0 && b.root > 0.0) sums += count * 0x1p-1074;
    if (a.lost || b.lost)
        sums += root_n * ((a.lost ? b.root : 0.0) + (b.lost ? a.root : 0.0)) * 0x1p-1074 + count * 0x1p-1072;
    return (sums / (count - 1.0) + std::fabs(w.hi) * 0x1p-99) * (1.0 + 0x1p-40) + (sums > 0.0 ? 0x1p-1072 : 0.0);
}

// What the bound needs of a variable from its deviations d[0, n) and its Σ d² (`squares`,
// the diagonal's sum).
WideVariable wide_variable(const DD* d, size_t n, DD squares, bool lost) {
    WideVariable v;
    v.lost = lost;
    if (std::none_of(d, d + n, [](DD x) { return x.hi != 0.0; })) return v;  // a constant
    const double squares_bound = squares.hi * (1.0 + 0x1p-50) + double(n) * 0x1p-1072;
    v.root = std::sqrt(squares_bound / (1.0 - deviation_error(n))) * (1.0 + 0x1p-8);
    return v;
}

// sc.wide and sc.bound (see ScaledCovariance); `value(i, t)` is observation t of variable i
// as given.
template <class Value>
void wide_covariances(ScaledCovariance& sc, size_t vars, size_t obs, Value value) {
    const int* k = sc.k.data();
    ScratchBuffer<DD> deviations;
    DD* d = deviations.get(vars * obs);
    std::vector<char> lost(vars, 0);
    split_lanes(vars, obs, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            const double f = times_power_of_two(1.0, -k[i]);
            auto at = [&](size_t t) { return value(i, t) * f; };
            const WideMean mean = wide_mean(obs, /*split=*/false, at);
            split_each(obs, [&](size_t t) { d[i * obs + t] = mean.deviation(at(t)); });
            // Brought down by a power of two, a value is exact unless it lands below 2^-1022, where
            // it may have been rounded: only those (and NaN) are scaled back to be compared.
            if (k[i] > 0) {
                bool below = false;  // a plain pass first: it vectorises, and is all most variables need
                for (size_t t = 0; t < obs; ++t) below |= !(std::fabs(at(t)) >= 0x1p-1022);
                for (size_t t = 0; below && t < obs && !lost[i]; ++t)
                    lost[i] = times_power_of_two(at(t), k[i]) != value(i, t);
            }
        }
    });
    sc.wide.assign(vars * vars, DD{});
    DD* w = sc.wide.data();
    std::vector<DD> sums(vars * vars);
    const DD divisor{double(obs) - 1.0, 0.0};
    // Entry (i, j) and its mirror take the same products in the same order.
    split_lanes(vars, vars * obs / 2 + 1, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = i; j < vars; ++j) {
                if (i != j && k[i] == 0 && k[j] == 0) continue;
                const DD* x = d + i * obs;
                const DD* y = d + j * obs;
                const DD sum = wide_sum(obs, /*split=*/false, [x, y](size_t t) { return x[t] * y[t]; });
                sums[i * vars + j] = sum;
                w[i * vars + j] = w[j * vars + i] = sum / divisor;
            }
    });
    std::vector<WideVariable> variables(vars);
    for (size_t i = 0; i < vars; ++i) variables[i] = wide_variable(d + i * obs, obs, sums[i * (vars + 1)], lost[i]);
    sc.bound.assign(vars * vars, 0.0);
    for (size_t i = 0; i < vars; ++i)
        for (size_t j = 0; j < vars; ++j)
            if (i == j || k[i] != 0 || k[j] != 0)
                sc.bound[i * vars + j] = wide_bound(variables[i], variables[j], obs, w[i * vars + j]);
}

// The scaled covariances of the array's variables, then finish(sc, value), `value(i, t)`
// observation t of variable i as given (valid only within the call).
template <class Finish>
Array scaled_covariance(const Array& a, bool rowvar, Finish finish) {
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
    ScaledCovariance out{Array::uninitialized(Shape{vars, vars}), std::vector<int>(vars, 0), {}, {}, obs};
    double* o = out.matrix.origin();
    auto value = [values, rowvar, vars, obs](size_t i, size_t t) {
        return rowvar ? values[i * obs + t] : values[t * vars + i];
    };
    if (obs == 0) {  // no observation: nothing was computed, so nothing is known
        fill_elements(o, vars * vars, std::numeric_limits<double>::quiet_NaN());
        return finish(out, value);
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
    return finish(out, value);
}

// The covariance of two variables of n >= 2 finite values x(t), y(t), exactly: n·Σxy − Σx·Σy
// over n(n − 1), each variable's values integers at a base of its own (its lowest set bit).
// The cost is linear in n, and the divisor two limbs at most.
struct ExactCovariance {
    Exact numerator, divisor;
    int base;      // the covariance is numerator / divisor · 2^base
    double count;  // n
    bool zero() const { return numerator.sign() == 0; }
    // Rounded once; an exact zero is +0.0, as the sum from +0.0 at unit scale gives it.
    double rounded() const { return zero() ? 0.0 : nearest_double(numerator, divisor, base); }
    // The covariance times 2^-k, within 2^-103 of itself.
    Scaled times_power(int k) const { return numerator.rounded(base - k) / scaled(two_prod(count, count - 1.0)); }
};

template <class X, class Y>
ExactCovariance exact_covariance(size_t n, X x, Y y) {
    auto base_of = [n](auto v) {
        int base = INT_MAX;
        for (size_t t = 0; t < n; ++t)
            if (v(t) != 0.0) base = std::min(base, lowest_bit(v(t)));
        return base == INT_MAX ? 0 : base;
    };
    const int bx = base_of(x), by = base_of(y);
    struct Sums {
        Exact x, y, xy;
    };
    const Sums s = fold_in_checked_blocks(n, Sums{}, [&](Sums s, size_t b, size_t e) {
        for (size_t t = b; t < e; ++t) {
            const Exact xt(x(t), bx), yt(y(t), by);
            s.x += xt;
            s.y += yt;
            s.xy += xt * yt;
        }
        return s;
    });
    const double count = double(n);
    const Exact n_exact(count, 0);
    return {n_exact * s.xy - s.x * s.y, n_exact * Exact(count - 1.0, 0), bx + by, count};
}

// The one test of whether a covariance in double-double is settled: w within `bound` of the
// exact value, read(v) what is made of a value v (the covariance rounded at its scale, or a
// correlation): settled where both ends of the interval read alike (both reads are monotone,
// so everything between reads so too), to be taken exactly where they do not. A w that is
// not finite came from a variable holding a NaN or an infinity and is read as it is.
template <class Read>
std::optional<double> settled(DD w, double bound, Read read) {
    if (!std::isfinite(w.hi)) return read(w);
    if (!(bound < INFINITY)) return std::nullopt;
    const double low = read(w + (-bound)), high = read(w + bound);
    if (std::bit_cast<uint64_t>(low) != std::bit_cast<uint64_t>(high)) return std::nullopt;
    return read(w);
}

// Entries (i, j) with i <= j (and their mirrors) that involve a variable brought to unit scale:
// r[i·n + j] = entry(i, j), on the pool.
template <class Entry>
void far_entries(const std::vector<int>& k, double* r, Entry entry) {
    const size_t n = k.size();
    split_lanes(n, n, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            for (size_t j = i; j < n; ++j)
                if (k[i] != 0 || k[j] != 0) r[i * n + j] = r[j * n + i] = entry(i, j);
    });
}

}  // namespace

Array covariance_matrix(const Array& a, bool rowvar) {
    return scaled_covariance(a, rowvar, [](ScaledCovariance& sc, auto value) {
        const std::vector<int>& k = sc.k;
        const size_t n = k.size();
        if (sc.wide.empty()) return std::move(sc.matrix);
        far_entries(k, sc.matrix.origin(), [&](size_t i, size_t j) {
            const int scale = k[i] + k[j];
            auto at_scale = [scale](DD v) { return v.hi == 0.0 ? 0.0 : rounded_at_scale(v, scale); };
            if (auto r = settled(sc.wide[i * n + j], sc.bound[i * n + j], at_scale)) return *r;
            return exact_covariance(sc.observations, [&](size_t t) { return value(i, t); },
                                    [&](size_t t) { return value(j, t); })
                .rounded();
        });
        return std::move(sc.matrix);
    });
}

// A correlation does not depend on the variables' scales: it is taken from the scaled
// covariances as they stand, in double-double where a variable was brought to unit scale,
// and from the exact covariance where that one is not settled (an exact zero gives 0.0).
Array correlation_matrix(const Array& a) {
    return scaled_covariance(a, true, [](ScaledCovariance& sc, auto value) {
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
                    if (k[i] != 0 || k[j] != 0) continue;  // below
                    const double p = s[i] * s[j];
                    r[i * n + j] = p == 0.0 ? 0.0 : c[i * n + j] / p;
                }
        });
        if (sc.wide.empty()) return out;
        far_entries(sc.k, r, [&](size_t i, size_t j) {
            const DD p = wide_s[i] * wide_s[j];
            if (p.hi == 0.0) return 0.0;
            auto correlation = [p](DD v) { return v.hi == 0.0 ? 0.0 : (v / p).hi; };
            if (auto q = settled(w[i * n + j], sc.bound[i * n + j], correlation)) return *q;
            const ExactCovariance exact = exact_covariance(sc.observations, [&](size_t t) { return value(i, t); },
                                                           [&](size_t t) { return value(j, t); });
            return exact.zero() ? 0.0 : rounded(exact.times_power(k[i] + k[j]) / scaled(p));
        });
        return out;
    });
}

}  // namespace tvk
