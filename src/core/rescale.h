// Folds at the edges of the double range.
//
// A sum, or a sum of squares, can overflow or sink below the normal range on its way to a
// result that lies well inside it (the mean of [1e308, 1e308], the norm of [3e-170, 4e-170]).
// Such a reduction is computed again on its elements multiplied by a power of two 2^-k, and
// its result is scaled back. A power of two scales exactly away from the subnormals, so the
// second computation gives what the first would have given with an unbounded exponent:
// the same bits wherever the first one stayed inside the range. The fast path runs as it is;
// only a result that shows the range was left (infinite, NaN, or too small for its squares
// to have stayed normal) pays for the look at the elements and the second fold.
#pragma once
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "core/lanes.h"
#include "core/numbers.h"

namespace tvk {

// Below this a sum of squares or products may have lost terms to the subnormals: their absolute
// error, 2^-1075 each, stays under one rounding of anything above it.
inline constexpr double PRODUCTS_LOW = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
// The same bound for a square root of such a sum.
inline constexpr double ROOT_OF_PRODUCTS_LOW = 0x1p-485;

// The largest finite magnitude of a lane (0.0 when it has none).
struct LargestFinite {
    static constexpr size_t ways = 1;
    double start(size_t) const { return 0.0; }
    double step(double acc, double x, size_t) const {
        double m = std::fabs(x);
        return m > acc && m <= std::numeric_limits<double>::max() ? m : acc;
    }
    double combine(const double* a) const { return a[0]; }
    double finish(double acc, size_t) const { return acc; }
};

// The largest finite magnitude of v[0 .. n) (0.0 when it has none).
inline double largest_finite(const double* v, size_t n) { return fold_contiguous(v, n, LargestFinite{}, 0); }

// `Rule` on each element passed through map(x, lane) first.
template <class Rule, class Map>
struct MappedElements {
    static constexpr size_t ways = Rule::ways;
    Rule rule;
    Map map;
    double start(size_t lane) const { return rule.start(lane); }
    double step(double acc, double x, size_t lane) const { return rule.step(acc, map(x, lane), lane); }
    double combine(const double* a) const { return rule.combine(a); }
    double finish(double acc, size_t lane) const { return rule.finish(acc, lane); }
};

// An element times its lane's factor (a power of two).
struct TimesFactor {
    const double* factor;
    double operator()(double x, size_t lane) const { return x * factor[lane]; }
};

// The second computation's view of the elements: each fold rule taken with every element
// multiplied by its lane's factor (1 for a lane left alone).
struct ScaledView {
    const double* factor;
    template <class Rule>
    MappedElements<Rule, TimesFactor> operator()(Rule rule) const { return {rule, {factor}}; }
};

// The first computation's view: rules as they are.
struct GivenView {
    template <class Rule>
    Rule operator()(Rule rule) const { return rule; }
};

// For squares and products of two elements: the k that brings `largest` into [1, 2), or 0
// where nothing needs it: within 2^±400 every square or product of deviations and every
// sum of them stays normal and finite, and without a finite non-zero element there is
// nothing to scale. k stays in [-1022, 1023], so 2^-k is a double.
inline int unit_exponent(double largest) {
    if (!(largest > 0.0 && largest <= std::numeric_limits<double>::max())) return 0;
    int e = std::ilogb(largest);
    return e >= -400 && e <= 400 ? 0 : std::max(e, -1022);
}

// For sums: the least k >= 0 under which n terms below 2^extra·largest·2^-k (and their
// running sums) stay finite; 0 without a finite non-zero element.
inline int headroom_exponent(double largest, size_t n, int extra = 0) {
    if (!(largest > 0.0 && largest <= std::numeric_limits<double>::max())) return 0;
    return std::max(0, std::ilogb(largest) + extra + int(std::bit_width(n)) + 1 - 1022);
}

// The results r[0 .. count) of a reduction over lanes, and again those for which needs(r):
// for each, k = exponent(its lane's largest finite magnitude, from `largest()`); where k is
// not 0, compute(view) runs the reduction once more with every fold rule passed through a
// ScaledView, which multiplies each element by 2^-k of its lane (the lanes left alone by 1),
// or reads the factors itself, and back(result, k) takes the result back to scale. compute
// and largest return arrays of one value per lane.
template <class Needs, class Largest, class Exponent, class Compute, class Back>
void rescale_results(double* r, size_t count, Needs needs, Largest largest, Exponent exponent, Compute compute,
                     Back back) {
    bool flagged = false;
    for (size_t i = 0; i < count; ++i) flagged |= needs(r[i]);
    if (!flagged) return;
    Array top = largest();
    std::vector<int> k(count, 0);
    std::vector<double> factor(count, 1.0);
    bool scaled = false;
    for (size_t i = 0; i < count; ++i)
        if (needs(r[i]) && (k[i] = exponent(top.origin()[i])) != 0) {
            factor[i] = times_power_of_two(1.0, -k[i]);
            scaled = true;
        }
    if (!scaled) return;
    Array again = compute(ScaledView{factor.data()});
    for (size_t i = 0; i < count; ++i)
        if (k[i] != 0) r[i] = back(again.origin()[i], k[i]);
}

inline constexpr GivenView as_given{};

// A reduction along the normalised `axis` whose lane results `out` came from
// compute(as_given): the lanes that need it computed again (see rescale_results).
template <class Needs, class Exponent, class Compute, class Back>
void rescale_lanes(const Array& x, size_t axis, Array& out, Needs needs, Exponent exponent, Compute compute, Back back) {
    rescale_results(out.origin(), out.size(), needs, [&] { return fold_along(x, axis, LargestFinite{}, true); },
                    exponent, compute, back);
}

// A reduction of all elements to the value r that compute(as_given) gave: r, or the
// value computed again where it needs it (see rescale_results).
template <class Needs, class Exponent, class Compute, class Back>
double rescale_all(const Array& x, double r, Needs needs, Exponent exponent, Compute compute, Back back) {
    rescale_results(&r, 1, needs, [&] { return Array::scalar(fold_all(x, LargestFinite{})); }, exponent,
                    [&](auto wrap) { return Array::scalar(compute(wrap)); }, back);
    return r;
}

}  // namespace tvk
