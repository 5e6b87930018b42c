// Sample shapes and the parallel fill: every continuous sample array is drawn in fixed
// chunks, chunk k from an engine seeded by (base, k), so the result does not depend on
// the number of threads.
#pragma once
#include <cmath>

#include "core/array.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "random/samplers.h"

namespace tvk::random {

// Element count of a sample shape; ShapeError Overflow for a shape no array may have
// (also when a length is 0), before anything is drawn or allocated.
size_t sample_count(const Shape& shape);

// A signal ends a long fill between two chunks.
template <class Rule>
Array fill_samples_parallel(const Shape& shape, uint64_t base, const Rule& rule) {
    sample_count(shape);
    Array a = Array::uninitialized(shape);
    double* out = a.origin();
    InterruptCheck interrupt;  // the pool checks it between chunks
    for_each_fixed_chunk(a.size(), PARALLEL_FILL_CHUNK, [&](size_t k, size_t begin, size_t end) {
        RandomEngine e = seed_engine(chunk_seed(base, k));
        for (size_t i = begin; i < end; ++i) out[i] = rule(e);
    });
    return a;
}

// ---- element rules ------------------------------------------------------------------------
struct UniformRule {
    UniformParams p{0.0, 1.0};
    double operator()(RandomEngine& e) const { return uniform_draw(e, p); }
};
struct NormalRule {
    NormalParams p{0.0, 1.0};
    double operator()(RandomEngine& e) const { return standard_normal_draw(e) * p.scale + p.loc; }
};
struct ExponentialRule {
    double m;
    double operator()(RandomEngine& e) const { return exponential_draw(e) * m; }
};
struct GammaRule {
    GammaParams p;
    double operator()(RandomEngine& e) const { return gamma_draw(e, p); }
};
struct BetaRule {
    BetaParams p;
    double operator()(RandomEngine& e) const { return beta_draw(e, p); }
};
struct CauchyRule {
    double loc, scale;
    double operator()(RandomEngine& e) const {
        return std::tan(unit53(e.draw_u64()) * 3.141592653589793) * scale + loc;
    }
};
struct WeibullRule {
    double exponent, m;
    double operator()(RandomEngine& e) const {
        return std::pow(-std::log(unit53_nonzero(e.draw_u64())), exponent) * m;
    }
};
struct LaplaceRule {
    double loc, scale;
    double operator()(RandomEngine& e) const {
        double u = unit52(e.draw_u64());
        if (u < 0.5) return loc + std::log(2 * u) * scale;
        return loc - std::log(2 * (1 - u)) * scale;
    }
};
struct LogisticRule {
    double loc, scale;
    double operator()(RandomEngine& e) const {
        double u = unit52(e.draw_u64());
        return loc + std::log(u / (1 - u)) * scale;
    }
};
struct IntRangeRule {
    IntRange r;
    double operator()(RandomEngine& e) const { return double(int_range_draw(e, r)); }
};
struct BinomialRule {
    uint64_t n;
    double p;
    double operator()(RandomEngine& e) const { return double(binomial_draw(e, n, p)); }
};
struct PoissonRule {
    double lam;
    double operator()(RandomEngine& e) const { return poisson_draw(e, lam); }
};

}  // namespace tvk::random
