#include "mathematics/special.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/lanes.h"
#include "core/unary.h"

namespace tvk {

namespace {

// exp(x)/sqrt(2 pi x) times the asymptotic series sum_k ((2k-1)!!)^2 / (k! (8x)^k). For
// x >= 20 the terms fall below 1e-17 of the sum long before they start to grow again.
double i0_large(double x) {
    // Where even half the exponential overflows so does the function; 2 pi x could overflow
    // as well (from 2.86e307) and turn the product below into inf * 0.
    double half = std::exp(x * 0.5);
    if (std::isinf(half)) return half;
    double sum = 1.0, term = 1.0;
    double eight_x = 8.0 * x;
    for (int k = 1; k < 200; ++k) {
        double odd = double(2 * k - 1);
        term = term * ((odd * odd) / (eight_x * double(k)));
        sum = sum + term;
        if (term < sum * 1e-17) break;
    }
    // exp(x) overflows from x = 709.8 while the function itself does from x = 713.99:
    // split the exponential so that only the final product can overflow.
    return (half * (sum / std::sqrt(2.0 * M_PI * x))) * half;
}

}  // namespace

double i0_value(double x) {
    double ax = std::fabs(x);
    if (std::isnan(x)) return x;
    if (ax == std::numeric_limits<double>::infinity()) return ax;
    if (ax <= 24.0) {
        // The power series sum_k (x/2)^(2k) / (k!)^2: positive terms, so accurate while it
        // converges within its forty terms (up to |x| near 23.8).
        double h = x * 0.5;
        double sum = 1.0, term = 1.0;
        for (int k = 1; k <= 39; ++k) {
            double t = h / double(k);
            term = (t * t) * term;
            sum = sum + term;
            if (sum * 1e-18 > term) return sum;
        }
    }
    return i0_large(ax);
}

Array i0(const Array& x) { return map_unary(x, [](double v) { return i0_value(v); }, Cost::Transcendental, MapOrder::Pooled); }

namespace {

// The interval's value where the plain formula gave r with a product below the normal
// range, or a difference beyond it. At the sample itself, or on an interval of no width,
// the sample's own value (so 0·inf never arises). Otherwise, from finite samples,
// (dx·dy)/w again with each factor brought to [0.5, 1) by a power of two and the exponents
// put back once at the end, so that neither the product nor the quotient leaves the range
// unless the result does; a difference, or the increment itself, that overflows is taken
// of the halved operands. Where the plain formula stayed in the normal range this gives
// its bits.
[[gnu::noinline, gnu::cold]] double interp_edge(double x, double x0, double x1, double y0, double y1, double r) {
    if (x == x0 || x1 == x0) return y0;
    // Between two equal values, that value, where the formula meets inf - inf or 0·inf.
    if (y1 == y0 && std::isnan(r) && !std::isnan(x0) && !std::isnan(x1)) return y0;
    if (!(std::isfinite(x) && std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) ||
        y1 == y0)
        return r;  // a non-finite sample decides the value; a zero dy leaves y0 exact
    auto split = [](double hi, double lo, int& e) {
        double d = hi - lo;
        int extra = 0;
        if (std::isinf(d)) d = hi * 0.5 - lo * 0.5, extra = 1;
        double m = std::frexp(d, &e);
        e += extra;
        return m;
    };
    int ex, ey, ew;
    double mx = split(x, x0, ex), my = split(y1, y0, ey), mw = split(x1, x0, ew);
    const double q = (mx * my) / mw, increment = std::ldexp(q, ex + ey - ew);
    // An increment beyond the range, on a value that may lie inside it: the sum of the halves,
    // rounded as the whole would be, and doubled.
    if (std::isinf(increment)) return (y0 * 0.5 + std::ldexp(q, ex + ey - ew - 1)) * 2.0;
    return y0 + increment;
}

}  // namespace

double interp_point(const InterpSamples& s, double x, double left, double right) {
    const double* xp = s.xp;
    size_t n = s.nx;
    // left and right only outside the samples; at an end sample its own value (the last
    // one where fp reaches it).
    if (x <= xp[0]) return x < xp[0] ? left : s.fp[0];
    if (x >= xp[n - 1]) return x > xp[n - 1] || n > s.nf ? right : s.fp[n - 1];
    // Upper-bound bisection: the first position whose sample exceeds x (for sorted xp).
    size_t base = 0, size = n;
    while (size > 1) {
        size_t half = size / 2;
        size_t mid = base + half;
        if (xp[mid] <= x) base = mid;
        size -= half;
    }
    size_t i = xp[base] <= x ? base + 1 : base;
    // A NaN query or NaN samples land before the first interval; a short fp may end
    // before the interval found.
    if (i == 0 || i >= n || i >= s.nf) return std::numeric_limits<double>::quiet_NaN();
    double x0 = xp[i - 1], x1 = xp[i], y0 = s.fp[i - 1], y1 = s.fp[i];
    const double product = (x - x0) * (y1 - y0), w = x1 - x0;
    const double r = y0 + product / w;
    // A query at the sample or a repeated sample (a zero product or w), or a product or
    // difference that left the range, is decided apart: one test of product·w, abnormal
    // then (and, harmlessly, for some products that did not leave it). A product below the
    // range with |w| >= 1 passes, but its quotient is no larger, so the sum keeps its
    // rounding. Within an interval of sorted samples |dx| <= |w|: the quotient stays
    // within |dy|.
    const uint64_t t = std::bit_cast<uint64_t>(product * w) << 1;  // no sign: exponent field 1 to 2046 when normal
    if (t - (uint64_t(1) << 53) >= (uint64_t(0x7FE) << 53)) [[unlikely]]
        return interp_edge(x, x0, x1, y0, y1, r);
    return r;
}

Array interp(const Array& x, const Array& xp, const Array& fp, std::optional<double> left, std::optional<double> right) {
    if (xp.size() == 0 || fp.size() == 0) throw_value_error("array of sample points is empty");
    // Row-major samples are read where they are, others copied in pieces.
    RowMajor xs(xp), fs(fp);
    const InterpSamples s{xs.data(), xp.size(), fs.data(), fp.size()};
    double lo = left ? *left : s.fp[0];
    double hi = right ? *right : s.fp[s.nf - 1];
    return map_unary(x, [&](double v) { return interp_point(s, v, lo, hi); }, Cost::Transcendental, MapOrder::Pooled);
}

std::pair<double, int64_t> frexp_value(double x) {
    uint64_t bits = std::bit_cast<uint64_t>(x);
    uint64_t mag = bits & 0x7FFF'FFFF'FFFF'FFFFull;
    if (mag == 0 || mag >= 0x7FF0'0000'0000'0000ull) return {x, 0};
    int64_t e = int64_t(mag >> 52);
    if (e == 0) {
        // Subnormal: scale into the normal range first (2^64 is exact).
        auto [m, k] = frexp_value(x * 18446744073709551616.0);
        return {m, k - 64};
    }
    uint64_t m = (bits & 0x800F'FFFF'FFFF'FFFFull) | (uint64_t(0x3FE) << 52);
    return {std::bit_cast<double>(m), e - 1022};
}

std::pair<Array, Array> frexp(const Array& x) {
    Array mant = Array::uninitialized(x.shape());
    Array expo = Array::uninitialized(x.shape());
    double* m = mant.origin();
    double* e = expo.origin();
    RowMajor values(x);
    const double* v = values.data();
    split_each(x.size(), [&](size_t i) {
        auto [mv, ev] = frexp_value(v[i]);
        m[i] = mv;
        e[i] = double(ev);
    });
    return {std::move(mant), std::move(expo)};
}

Array cross(const Array& a, const Array& b) {
    if (a.size() != 3 || b.size() != 3) throw_value_error("Cross product requires 3-element vectors");
    std::vector<double> u = a.to_vector(), v = b.to_vector();
    std::vector<double> r = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return Array::from_vector(Shape{3}, r);
}

}  // namespace tvk
