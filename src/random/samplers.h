// Parameter records with their checks, and the samplers that turn engine draws into
// values: uniform (exact), ziggurat normal and exponential, Marsaglia-Tsang gamma,
// Cheng's beta, integer ranges and small-bound indices, binomial and Poisson counts.
#pragma once
#include <cstdint>
#include <vector>

#include "core/interrupt.h"
#include "random/engine.h"

namespace tvk::random {

// ---- parameter records (built before any draw; a failed check is a ValueError) ----------
struct UniformParams {
    double low, scale;
};
struct NormalParams {
    double loc, scale;
};
struct LargeGamma {
    double d, c, scale;
};
struct GammaParams {
    enum Kind { Exponential, Large, Small } kind;
    double m;      // Exponential: the multiplier
    double inv;    // Small: 1 / shape
    LargeGamma g;  // Large, or Small's record for shape + 1
};
struct BetaParams {
    double a, b;
    bool switched;
    bool bb;  // algorithm BB (both > 1), else BC
    double alpha, beta, gamma, kappa1, kappa2;
};
struct IntRange {
    int64_t low;
    uint64_t range;  // number of values; 0 stands for 2^64
    uint64_t threshold;
};

UniformParams uniform_params(double low, double high);
NormalParams normal_params(double loc, double scale);
double exponential_params(double scale);  // the multiplier m
GammaParams gamma_params(double shape, double scale);
BetaParams beta_params(double a, double b);
// [low, low + range) from an exclusive top; the caller has checked low < top.
IntRange int_range(int64_t low, uint64_t range);

// ---- samplers ------------------------------------------------------------------------
inline double uniform_draw(RandomEngine& e, const UniformParams& p) {
    return unit52(e.draw_u64()) * p.scale + p.low;
}
double standard_normal_draw(RandomEngine& e);
double exponential_draw(RandomEngine& e);
double gamma_draw(RandomEngine& e, const GammaParams& p);
double beta_draw(RandomEngine& e, const BetaParams& p);

inline int64_t int_range_draw(RandomEngine& e, int64_t low, uint64_t range, uint64_t threshold) {
    if (range == 0) return int64_t(e.draw_u64());
    for (;;) {
        unsigned __int128 m = (unsigned __int128)e.draw_u64() * range;
        if (uint64_t(m) >= threshold) return int64_t(uint64_t(low) + uint64_t(m >> 64));
    }
}
inline int64_t int_range_draw(RandomEngine& e, const IntRange& r) { return int_range_draw(e, r.low, r.range, r.threshold); }

// Uniform in 0 .. bound-1 (bound >= 1): one 32-bit word per attempt up to 2^32.
uint64_t index_draw(RandomEngine& e, uint64_t bound);
// Sequential draws check for signals this often: a draw (and what is done with it) costs
// tens of nanoseconds, against a few for a step of a streaming pass.
inline constexpr size_t DRAWS_PER_CHECK = CHECK_EVERY / 16;

// Permutes v by exchanges from the top down, in blocks with a check for signals between
// them (the engine is a child of the call's own, dropped with it).
template <class T>
void fisher_yates_from_top(RandomEngine& e, T* v, size_t m) {
    if (m < 2) return;
    in_checked_blocks(m - 1, [&](size_t b, size_t end) {
        for (size_t i = m - 1 - b; i > m - 1 - end; --i) {
            size_t j = size_t(index_draw(e, uint64_t(i) + 1));
            T t = v[i];
            v[i] = v[j];
            v[j] = t;
        }
    }, DRAWS_PER_CHECK);
}

// ---- counts ----------------------------------------------------------------------------
void check_binomial(double p);
void check_poisson(double lam);
uint64_t binomial_draw(RandomEngine& e, uint64_t n, double p);
double poisson_draw(RandomEngine& e, double lam);

}  // namespace tvk::random
