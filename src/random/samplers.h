// Parameter records with their checks, and the samplers that turn engine draws into
// values: uniform (exact), ziggurat normal and exponential, Marsaglia-Tsang gamma,
// Cheng's beta, integer ranges and small-bound indices, binomial and Poisson counts.
#pragma once
#include <algorithm>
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

// Uniform in 0 .. bound-1 (bound >= 1): one 32-bit word per attempt below 2^32. The
// rejection threshold (2^32 - bound) mod bound is below bound, so only a product whose low
// half is below bound needs it: the division is left to those.
uint64_t index_draw_wide(RandomEngine& e, uint64_t bound);  // bound >= 2^32
inline uint64_t index_draw(RandomEngine& e, uint64_t bound) {
    if (bound >= (uint64_t(1) << 32)) return index_draw_wide(e, bound);
    const uint32_t b = uint32_t(bound);
    uint64_t m = uint64_t(e.draw_u32()) * b;
    if (uint32_t(m) < b) {
        const uint32_t t = uint32_t(0u - b) % b;
        while (uint32_t(m) < t) m = uint64_t(e.draw_u32()) * b;
    }
    return m >> 32;
}
// Sequential draws check for signals this often: a draw (and what is done with it) costs
// tens of nanoseconds, against a few for a step of a streaming pass.
inline constexpr size_t DRAWS_PER_CHECK = CHECK_EVERY / 16;

// A pass of exchanges draws each index this many exchanges before its exchange and fetches
// the element meanwhile: on a large vector the exchanges then wait on memory side by side,
// not one after another. The draws and the exchanges keep their order.
inline constexpr size_t EXCHANGE_LOOKAHEAD = 64;

// Permutes v by exchanges from the top down (v[i] with v[index_draw(e, i + 1)] for i = m-1
// down to 1), in blocks with a check for signals between them: v and e are the call's own.
template <class T>
void fisher_yates_from_top(RandomEngine& e, T* v, size_t m) {
    if (m < 2) return;
    const size_t steps = m - 1;  // step s exchanges v[m - 1 - s]
    size_t ahead[EXCHANGE_LOOKAHEAD];
    size_t drawn = 0;
    auto draw = [&] {
        size_t j = size_t(index_draw(e, uint64_t(m - drawn)));
        __builtin_prefetch(v + j, 1);
        ahead[drawn % EXCHANGE_LOOKAHEAD] = j;
        ++drawn;
    };
    while (drawn < std::min(steps, EXCHANGE_LOOKAHEAD)) draw();
    in_checked_blocks(steps, [&](size_t b, size_t end) {
        for (size_t s = b; s < end; ++s) {
            const size_t i = m - 1 - s, j = ahead[s % EXCHANGE_LOOKAHEAD];
            if (drawn < steps) draw();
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
