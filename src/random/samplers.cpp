/*
 * Validates distribution parameters and turns raw engine words into samples. The builders and
 * check functions throw on bad input and precompute constants; the draw functions do no checking,
 * so they must run after them. Normal and exponential draws use ziggurat tables built on first
 * use, gamma builds on the normal draw, and beta, Poisson and binomial run their own rejection or
 * inversion loops. The engine passed in is the only state that changes. Many draws take a varying
 * number of words, so altering the order or number of draws changes what a seed produces.
 */
#include "random/samplers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/errors.h"

namespace tvk::random {

// ---- parameter builders -------------------------------------------------------------------
UniformParams uniform_params(double low, double high) {
    // The negated test also rejects NaN bounds.
    if (!(low < high)) throw_value_error("low > high (or equal if exclusive) in uniform distribution");
    double s = high - low;
    // Finite bounds can still overflow: -1e308 and 1e308 are 2e308 apart, which is infinity in a
    // double.
    if (!std::isfinite(s)) throw_value_error("Non-finite range in uniform distribution");
    // The largest unit52 value times the scale, plus low, must not pass high.
    while (s * 0.9999999999999998 + low > high) {
        uint64_t b;
        std::memcpy(&b, &s, sizeof b);
        // s is positive and finite, so taking 1 from its bit pattern gives the next smaller
        // double.
        --b;
        std::memcpy(&s, &b, sizeof b);
    }
    return {low, s};
}

NormalParams normal_params(double loc, double scale) {
    // Only the scale is checked. A negative one is accepted and mirrors the draws around loc.
    if (!std::isfinite(scale)) throw_value_error("variation parameter is non-finite in (log)normal distribution");
    return {loc, scale};
}

// Goes through the rate and returns 1 / (1 / scale), which can differ from scale in the last bit.
// A scale of +0.0 has rate infinity and returns 0; -0.0 has rate -infinity and is rejected by its
// sign bit.
double exponential_params(double scale) {
    double lambda = 1.0 / scale;
    if (std::signbit(lambda) || std::isnan(lambda))
        throw_value_error("lambda is negative (including -0.0) or NaN in exponential distribution");
    return 1.0 / lambda;
}

static LargeGamma large_gamma(double shape, double scale) {
    // The constants d = shape - 1/3 and c = 1 / sqrt(9 d) of the Marsaglia-Tsang method. The
    // callers pass a shape of at least 1, so d is at least 2/3 and the root is defined.
    double d = shape - 0.3333333333333333;
    return {d, 1.0 / std::sqrt(9.0 * d), scale};
}

GammaParams gamma_params(double shape, double scale) {
    if (!(shape > 0)) throw_value_error("shape is not positive in gamma distribution");
    if (!(scale > 0)) throw_value_error("scale is not positive in gamma distribution");
    GammaParams p{};
    // Tested first, because an infinite shape or scale would put infinities into the constants of
    // the other kinds.
    if (std::isinf(shape) || std::isinf(scale)) {
        p.kind = GammaParams::Exponential;
        p.m = INFINITY;
    } else if (shape == 1.0) {
        p.kind = GammaParams::Exponential;
        // The same round trip as exponential_params, so gamma with shape 1 and an exponential of
        // equal scale use the same multiplier.
        p.m = 1.0 / (1.0 / scale);
    } else if (shape < 1.0) {
        p.kind = GammaParams::Small;
        p.inv = 1.0 / shape;
        // A shape below 1 is drawn as shape + 1 and then multiplied by u^(1 / shape). For shape
        // 0.5 that means a draw with shape 1.5 times u^2.
        p.g = large_gamma(shape + 1.0, scale);
    } else {
        p.kind = GammaParams::Large;
        p.g = large_gamma(shape, scale);
    }
    return p;
}

// Prepares one of Cheng's two rejection methods, BB when both parameters exceed 1 and BC
// otherwise. beta_draw reads switched to know whether to return the fraction or its complement.
BetaParams beta_params(double a, double b) {
    if (!(a > 0)) throw_value_error("alpha is not positive in beta distribution");
    if (!(b > 0)) throw_value_error("beta is not positive in beta distribution");
    BetaParams r{};
    double p = std::fmin(a, b), q = std::fmax(a, b);
    r.switched = !(a < b);
    if (p > 1) {
        r.bb = true;
        r.a = p, r.b = q;
        r.alpha = p + q;
        // With p and q both above 1, 2pq exceeds p + q, so the root is defined. For beta(2, 3),
        // alpha is 5 and beta is sqrt(3 / 7), about 0.655.
        r.beta = std::sqrt((r.alpha - 2) / (2 * p * q - r.alpha));
        r.gamma = p + 1 / r.beta;
    } else {
        r.bb = false;
        r.a = q, r.b = p;
        // This method stores the larger parameter in a, the reverse of the other branch, so the
        // flag is reversed too.
        r.switched = !r.switched;
        r.alpha = r.a + r.b;
        r.beta = 1 / r.b;
        double delta = 1 + r.a - r.b;
        // r.a is at least r.b, so r.a * r.beta is 1 or more up to rounding and the divisor stays
        // positive.
        r.kappa1 = delta * (0.013888888888888888 + 0.041666666666666664 * r.b) / (r.a * r.beta - 0.7777777777777778);
        r.kappa2 = 0.25 + (0.5 + 0.25 / delta) * r.b;
    }
    return r;
}

IntRange int_range(int64_t low, uint64_t range) {
    // The third field is 2^64 mod range, the words left over when 2^64 is split into equal shares:
    // 6 for range 10, 0 for a power of two. Range 0 stands for all 2^64 values and must not reach
    // the division.
    return {low, range, range == 0 ? 0 : (0 - range) % range};
}

// ---- ziggurat tables ------------------------------------------------------------------------
namespace {

// 256 layers need 257 edges, because a draw in layer i also reads entry i + 1.
struct Ziggurat {
    double x[257], f[257];
};

// Layers of equal area V under f, from the tail start R: x[0] = V / f(R), x[1] = R,
// x[i+1] = f^-1(V / x[i] + f(x[i])), x[256] = 0; f[i] = f(x[i]).
template <class F, class FInv>
Ziggurat make_ziggurat(double r, double v, F f, FInv finv) {
    Ziggurat z;
    // Wider than R: the base layer is treated as a rectangle of area V, and positions beyond x[1]
    // = R stand for the tail.
    z.x[0] = v / f(r);
    z.x[1] = r;
    for (int i = 1; i < 255; ++i) z.x[i + 1] = finv(v / z.x[i] + f(z.x[i]));
    z.x[256] = 0.0;
    for (int i = 0; i < 256; ++i) z.f[i] = f(z.x[i]);
    // Set directly, as both densities are exactly 1 at 0.
    z.f[256] = 1.0;
    return z;
}

// Each start fits 256 layers; another layer count needs another R.
constexpr double NORMAL_R = 3.654152885361009;
constexpr double EXP_R = 7.69711747013105;

const Ziggurat& normal_table() {
    // A function-local static is built once, even if several pool threads arrive together.
    static const Ziggurat z = [] {
        auto f = [](double x) { return std::exp(-0.5 * x * x); };
        // Area of the base layer: the rectangle up to R plus the tail beyond it.
        double v = NORMAL_R * f(NORMAL_R) + std::sqrt(M_PI / 2) * std::erfc(NORMAL_R / std::sqrt(2.0));
        return make_ziggurat(NORMAL_R, v, f, [](double y) { return std::sqrt(-2.0 * std::log(y)); });
    }();
    return z;
}

const Ziggurat& exponential_table() {
    static const Ziggurat z = [] {
        auto f = [](double x) { return std::exp(-x); };
        // The rectangle R * f(R) plus the tail beyond R, whose area is f(R) itself.
        double v = (EXP_R + 1.0) * f(EXP_R);
        return make_ziggurat(EXP_R, v, f, [](double y) { return -std::log(y); });
    }();
    return z;
}

}  // namespace

double standard_normal_draw(RandomEngine& e) {
    const Ziggurat& z = normal_table();
    for (;;) {
        uint64_t d = e.draw_u64();
        // The low 8 bits choose the layer and the upper 52 bits the position, so most draws cost
        // one word.
        size_t i = d & 0xFF;
        // The bits form a double in [2, 4), so u lies in [-1, 1) and carries the sign.
        double u = from_bits(0x4000000000000000ull | (d >> 12)) - 3.0;
        double x = u * z.x[i];
        // Inside the next layer's width the point is under the curve, so no exp is needed.
        if (std::fabs(x) < z.x[i + 1]) return x;
        if (i == 0) {
            double a, b;
            // The tail beyond R. Both logs are negative or zero, so R - a is never below R; u
            // supplies the sign.
            do {
                a = std::log(unit52_open(e.draw_u64())) / NORMAL_R;
                b = std::log(unit52_open(e.draw_u64()));
            } while (!(a * a <= -2.0 * b));
            return u >= 0 ? NORMAL_R - a : a - NORMAL_R;
        }
        // The edge of a layer: a uniform height between f[i] and f[i + 1] is compared with the
        // density.
        if (std::exp(-x * x / 2) > unit53(e.draw_u64()) * (z.f[i] - z.f[i + 1]) + z.f[i + 1]) return x;
    }
}

double exponential_draw(RandomEngine& e) {
    const Ziggurat& z = exponential_table();
    for (;;) {
        uint64_t d = e.draw_u64();
        size_t i = d & 0xFF;
        double x = unit52_open(d) * z.x[i];
        if (x < z.x[i + 1]) return x;
        // The exponential has no memory, so the tail is R plus a fresh exponential.
        if (i == 0) return EXP_R - std::log(unit53(e.draw_u64()));
        if (std::exp(-x) > unit53(e.draw_u64()) * (z.f[i] - z.f[i + 1]) + z.f[i + 1]) return x;
    }
}

static double large_gamma_draw(RandomEngine& e, const LargeGamma& g) {
    for (;;) {
        double x = standard_normal_draw(e);
        double t = 1 + g.c * x;
        // The cube would not be positive and its log below would be undefined, so a new normal is
        // drawn.
        if (t <= 0) continue;
        double v = t * t * t;
        double u = unit52_open(e.draw_u64());
        double x2 = x * x;
        // The polynomial test accepts most candidates without a logarithm; the exact test runs
        // only when it fails.
        if (u < 1 - 0.0331 * (x2 * x2) || std::log(u) < 0.5 * x2 + g.d * (1 - v + std::log(v))) return g.d * v * g.scale;
    }
}

double gamma_draw(RandomEngine& e, const GammaParams& p) {
    switch (p.kind) {
        case GammaParams::Exponential: return exponential_draw(e) * p.m;
        case GammaParams::Large: return large_gamma_draw(e, p.g);
        case GammaParams::Small: {
            // Drawn before the gamma value; swapping the two would change the results for a seed.
            double u = unit52_open(e.draw_u64());
            double g = large_gamma_draw(e, p.g);
            return g * std::pow(u, p.inv);
        }
    }
    return NAN;
}

double beta_draw(RandomEngine& e, const BetaParams& p) {
    constexpr double LN4 = 1.3862943611198906, LN5 = 1.6094379124341003;
    const double a = p.a, b = p.b;
    double w;
    if (p.bb) {
        for (;;) {
            double u1 = unit53(e.draw_u64()), u2 = unit53(e.draw_u64());
            double v = p.beta * std::log(u1 / (1 - u1));
            w = a * std::exp(v);
            double z = u1 * u1 * u2;
            double r = p.gamma * v - LN4;
            double s = a + r - w;
            // Accepts without a log: 5z - 1 - ln 5 is never below ln z, being its tangent at z =
            // 1/5.
            if (s + 1 + LN5 >= 5 * z) break;
            double t = std::log(z);
            if (s > t) break;
            if (!(r + p.alpha * std::log(p.alpha / (b + w)) < t)) break;
        }
    } else {
        for (;;) {
            double u1 = unit53(e.draw_u64()), u2 = unit53(e.draw_u64());
            double z;
            if (u1 < 0.5) {
                double y = u1 * u2;
                z = u1 * y;
                // Quick rejection before any log or exp is computed; kappa1 and kappa2 serve only
                // for such shortcuts.
                if (0.25 * u2 + z - y >= p.kappa1) continue;
            } else {
                z = u1 * u1 * u2;
                if (z <= 0.25) {
                    double v = p.beta * std::log(u1 / (1 - u1));
                    w = a * std::exp(v);
                    break;
                }
                if (z >= p.kappa2) continue;
            }
            double v = p.beta * std::log(u1 / (1 - u1));
            w = a * std::exp(v);
            if (p.alpha * (std::log(p.alpha / (b + w)) + v) - LN4 >= std::log(z)) break;
        }
    }
    if (p.switched) return b / (b + w);
    // exp can overflow to infinity, and infinity / infinity would be NaN; the limit is 1.
    if (std::isinf(w)) return 1.0;
    return w / (b + w);
}

uint64_t index_draw_wide(RandomEngine& e, uint64_t bound) {
    // Here one 32-bit draw covers the range exactly. Other bounds go to the 64-bit draw with the
    // same remainder as in int_range; bound must not be 0.
    if (bound == (uint64_t(1) << 32)) return e.draw_u32();
    return uint64_t(int_range_draw(e, 0, bound, (0 - bound) % bound));
}

// ---- counts ----------------------------------------------------------------------------------
void check_binomial(double p) {
    // Negated so that NaN fails here; the second test would let it pass.
    if (!(p >= 0)) throw_value_error("p < 0 or is NaN in binomial distribution");
    if (p > 1) throw_value_error("p > 1 in binomial distribution");
}

void check_poisson(double lam) {
    if (!std::isfinite(lam)) throw_value_error("lambda is infinite or nan in Poisson distribution");
    if (!(lam > 0)) throw_value_error("lambda is not positive in Poisson distribution");
    if (lam >= 12 && lam > 1.844e19)
        throw_value_error("lambda is too large in Poisson distribution; the largest accepted value is 1.844e19");
}

namespace {

double knuth_poisson(RandomEngine& e, double lam) {
    double limit = std::exp(-lam), prod = 1.0;
    // Starts at -1 because the first factor belongs to count 0. For lam 1 the limit is 0.368:
    // factors 0.8, 0.5 and 0.7 give products 0.8, 0.4 and 0.28, so the result is 2.
    double count = -1;
    do {
        prod *= unit53(e.draw_u64());
        count += 1;
    } while (prod > limit);
    return count;
}

double log_factorial(double k) {
    int sign;
    // lgamma_r writes the sign to a local, where lgamma may write a global shared by the pool
    // threads.
    return lgamma_r(k + 1, &sign);
}

// Below this n (binomial) or lam (Poisson) the log factorials stay under 2^37, so a log ratio
// of two probabilities taken from them is off by 3e-5 at most, and q^n by n ulps of q: the
// law holds and seeded streams keep their values. Beyond it they lose the ratio's digits (at
// 2^48 the ulp of log n! passes 1): the probabilities come from the saddle-point form below.
constexpr double HUGE_COUNT = 0x1p32;

constexpr double LOG_2PI = 1.8378770664093453;

// log x! - log(sqrt(2 pi x) (x/e)^x) for a whole x >= 1: Stirling's series from 16 on.
double stirling_error(double x) {
    if (x <= 15) return log_factorial(x) - (x + 0.5) * std::log(x) + x - 0.5 * LOG_2PI;
    double xx = x * x;
    return (1.0 / 12 - (1.0 / 360 - (1.0 / 1260 - (1.0 / 1680 - 1.0 / 1188 / xx) / xx) / xx) / xx) / x;
}

// x log(x/m) + m - x, given d = x - m exactly. Near m, the series in v = d / (x + m)
// (d v + 2x (v^3/3 + v^5/5 + ...)) keeps the digits that the plain form cancels away.
double deviance(double x, double m, double d) {
    if (std::fabs(d) < 0.1 * (x + m)) {
        double v = d / (x + m), v2 = v * v;
        double sum = d * v, term = 2 * x * v;
        for (double j = 3;; j += 2) {
            term *= v2;
            double next = sum + term / j;
            // Stops when a term no longer changes the sum. |v| is below 0.1, so each power is
            // under a hundredth of the last. With d = 0 this returns 0 at once.
            if (next == sum) return sum;
            sum = next;
        }
    }
    return x * std::log(x / m) - d;
}

double poisson_log_pmf(double k, double lam) {
    // The general form takes log(k), so 0 is answered directly: its probability is e^-lam.
    if (k == 0) return -lam;
    return -stirling_error(k) - deviance(k, lam, k - lam) - 0.5 * (LOG_2PI + std::log(k));
}

// log of the binomial probability of k, 0 <= k <= n; np and nq are the means of k and
// n - k, d = k - np.
double binomial_log_pmf(double k, double n, double p, double np, double nq, double d) {
    // At both ends the formula below would take the log of 0; there the probability is simply q^n
    // or p^n.
    if (k == 0) return n * std::log1p(-p);
    if (k >= n) return n * std::log(p);
    double lc = stirling_error(n) - stirling_error(k) - stirling_error(n - k) - deviance(k, np, d) -
                deviance(n - k, nq, -d);
    return lc - 0.5 * (LOG_2PI + std::log(k) + std::log1p(-k / n));
}

// Transformed rejection with squeeze (Hoermann 1993) for large means.
double ptrs_poisson(RandomEngine& e, double lam) {
    double slam = std::sqrt(lam), loglam = std::log(lam);
    double b = 0.931 + 2.53 * slam;
    double a = -0.059 + 0.02483 * b;
    double invalpha = 1.1239 + 1.1328 / (b - 3.4);
    double vr = 0.9277 - 3.6224 / (b - 2);
    bool huge = lam >= HUGE_COUNT;
    for (;;) {
        double u = unit53(e.draw_u64()) - 0.5;
        double v = unit53(e.draw_u64());
        double us = 0.5 - std::fabs(u);
        double k = std::floor((2 * a / us + b) * u + lam + 0.43);
        // Away from the edges and with a small v, the candidate is accepted without computing a
        // probability.
        if (us >= 0.07 && v <= vr) return k;
        // Drops negative candidates before the log factorial; u = -0.5 makes us 0 and k minus
        // infinity, which ends here too.
        if (k < 0 || (us < 0.013 && v > us)) continue;
        double log_pmf = huge ? poisson_log_pmf(k, lam) : -lam + k * loglam - log_factorial(k);
        if (std::log(v) + std::log(invalpha) - std::log(a / (us * us) + b) <= log_pmf) return k;
    }
}

// Inversion for small means n * p.
uint64_t binomial_inversion(RandomEngine& e, uint64_t n, double p) {
    double q = 1 - p, nd = double(n);
    // q = 1 - p is rounded and q^n multiplies its error by n; log1p(-p) takes p as it is.
    double qn = nd >= HUGE_COUNT ? std::exp(nd * std::log1p(-p)) : std::pow(q, nd), r = p / q, g = r * (nd + 1);
    // About ten standard deviations above the mean, but at most n. For n 20 and p 0.1 it is 2 + 10
    // * sqrt(2.8), about 18.7. Passing it means rounding has used up the sum, so a fresh uniform
    // is taken.
    double bound = std::fmin(nd, nd * p + 10 * std::sqrt(nd * p * q + 1));
    for (;;) {
        uint64_t x = 0;
        double f = qn, u = unit53(e.draw_u64());
        bool restart = false;
        while (u > f) {
            u -= f;
            ++x;
            if (double(x) > bound) {
                restart = true;
                break;
            }
            // Steps from one probability to the next by the ratio (n + 1 - x) / x * p / q. For n 3
            // and p 0.5, r is 1 and g is 4, so 1/8 is followed by 3/8, 3/8 and 1/8.
            f *= g / double(x) - r;
        }
        if (!restart) return x;
    }
}

// k <= double(n), which may round up to 2^64: never more than n.
uint64_t clamp_count(double k, uint64_t n) { return k >= 0x1p64 ? n : std::min(uint64_t(k), n); }

// Transformed rejection (Hoermann 1993) for large means.
uint64_t binomial_btrs(RandomEngine& e, uint64_t n, double p) {
    double nd = double(n), q = 1 - p;
    double spq = std::sqrt(nd * p * q);
    double b = 1.15 + 2.53 * spq;
    double a = -0.0873 + 0.0248 * b + 0.01 * p;
    double c = nd * p + 0.5;
    double vr = 0.92 - 4.2 / b;
    double alpha = (2.83 + 5.1 / b) * spq;
    double lpq = std::log(p / q);
    // The most likely count. Candidates are judged by their probability relative to this one, so
    // its terms are computed once, before the loop.
    double m = std::floor((nd + 1) * p);
    double np = nd * p, nq = nd * q;
    bool huge = nd >= HUGE_COUNT;
    double h = huge ? 0 : log_factorial(m) + log_factorial(nd - m);
    double log_fm = huge ? binomial_log_pmf(m, nd, p, np, nq, m - np) : 0;
    // log f(k) / f(m), f the binomial probabilities
    auto log_ratio = [&](double k) {
        if (huge) return binomial_log_pmf(k, nd, p, np, nq, k - np) - log_fm;
        return h - log_factorial(k) - log_factorial(nd - k) + (k - m) * lpq;
    };
    for (;;) {
        double u = unit53(e.draw_u64()) - 0.5;
        double v = unit53(e.draw_u64());
        double us = 0.5 - std::fabs(u);
        double k = std::floor((2 * a / us + b) * u + c);
        // Must precede the ratio, which is defined only for counts from 0 to n.
        if (k < 0 || k > nd) continue;
        if (us >= 0.07 && v <= vr) return clamp_count(k, n);
        double lv = std::log(v * alpha / (a / (us * us) + b));
        if (lv <= log_ratio(k)) return clamp_count(k, n);
    }
}

}  // namespace

double poisson_draw(RandomEngine& e, double lam) {
    // The product method needs about lam + 1 words per sample, so larger means use rejection.
    if (lam < 12) return knuth_poisson(e, lam);
    return ptrs_poisson(e, lam);
}

uint64_t binomial_draw(RandomEngine& e, uint64_t n, double p) {
    // The certain outcomes return without a draw and keep log(p / q) and the divisions away from p
    // = 0 and p = 1.
    if (p == 0 || n == 0) return 0;
    if (p == 1) return n;
    // Counts the rarer outcome, so pp is at most 0.5. For n 10 and p 0.7 it draws with 0.3, and a
    // count of 4 returns 6.
    bool flipped = p > 0.5;
    double pp = flipped ? 1 - p : p;
    uint64_t k;
    if (1 - pp == 1.0) {
        // q^n is 1.0 in doubles: inversion would always give 0; the count is Poisson here.
        k = uint64_t(poisson_draw(e, double(n) * pp));
    } else if (double(n) * pp < 10) {
        k = binomial_inversion(e, n, pp);
    } else {
        k = binomial_btrs(e, n, pp);
    }
    return flipped ? n - k : k;
}

}  // namespace tvk::random
