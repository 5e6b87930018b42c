#include "linalg/exact_power.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <utility>

#include "core/exact.h"
#include "core/interrupt.h"

namespace tvk::linalg {

namespace {

// A nonnegative bound m·2^e (m in [0.5, 1), or zero) with an exponent of its own, as a long
// power's entries and their errors lie far beyond the double range. Every operation rounds up:
// one operation on doubles rounds by at most 2^-53 of itself, below UP.
constexpr double UP = 1.0 + 0x1p-50;
constexpr double DOWN = 1.0 - 0x1p-50;

struct Bound {
    double m = 0.0;
    long e = 0;
};

Bound bound(double v, long e = 0) {
    if (v == 0.0) return {};
    int x;
    const double f = std::frexp(v, &x);
    return {f, e + x};
}
Bound power_of_two(long e) { return {0.5, e + 1}; }
Bound operator*(Bound x, Bound y) { return x.m == 0.0 || y.m == 0.0 ? Bound{} : bound(x.m * y.m * UP, x.e + y.e); }
// x over a lower bound y of the divisor
Bound operator/(Bound x, Bound y) { return x.m == 0.0 ? Bound{} : bound(x.m / y.m * UP, x.e - y.e); }
Bound operator+(Bound x, Bound y) {
    if (y.m == 0.0) return x;
    if (x.m == 0.0) return y;
    if (x.e < y.e) std::swap(x, y);
    const long d = x.e - y.e;  // y.m·2^-d is below 2^-200 beyond 200
    return bound((x.m + (d > 200 ? 0x1p-200 : std::ldexp(y.m, int(-d)))) * UP, x.e);
}
Bound times_two_to(Bound x, long k) { return x.m == 0.0 ? x : Bound{x.m, x.e + k}; }
bool operator<(Bound x, Bound y) {
    if (y.m == 0.0) return false;
    if (x.m == 0.0) return true;
    return x.e != y.e ? x.e < y.e : x.m < y.m;
}
bool operator<=(Bound x, Bound y) { return !(y < x); }
Bound max(Bound x, Bound y) { return x < y ? y : x; }

// |x|·2^e from above and from below (the rounded value is within 2^-104 of x).
Bound above(const Exact& x, long e) {
    const Scaled s = x.rounded(0);
    return x.sign() == 0 ? Bound{} : bound(std::fabs(s.m.hi) * UP, e + s.e);
}
Bound below(const Exact& x, long e) {
    const Scaled s = x.rounded(0);
    return x.sign() == 0 ? Bound{} : bound(std::fabs(s.m.hi) * DOWN, e + s.e);
}
Bound above(double v) { return bound(std::fabs(v) * UP + 0x1p-1074); }

// The ulp of the doubles' grid at a magnitude of at least x (beyond the range, the top
// binade's grid continued).
Bound ulp_at(Bound x) { return x.m == 0.0 ? power_of_two(-1074) : power_of_two(std::max(x.e - 53, -1074L)); }

// The largest double below the overflow threshold, 2^1024 − 2^970 (a tie that rounds to
// infinity): an exact value at or past it is ±inf.
const Bound OVERFLOW_THRESHOLD = {1.0 - 0x1p-54, 1024};

// An n x n matrix (n = 1 for a scalar) of integers z times 2^e, each within err of the value
// it stands for.
struct Block {
    size_t n = 1;
    Exact z[3][3];
    long e = 0;
    Bound err;
};

long top_bits(const Block& b) {
    long top = 0;
    for (size_t i = 0; i < b.n; ++i)
        for (size_t j = 0; j < b.n; ++j) top = std::max(top, b.z[i][j].bit_length());
    return top;
}

// The block's entries cut to `bits` bits of its largest, toward zero: each moves by less
// than one unit of the new scale.
void truncate(Block& b, long bits) {
    const long top = top_bits(b);
    if (top <= bits) return;
    const long s = top - bits;
    for (size_t i = 0; i < b.n; ++i)
        for (size_t j = 0; j < b.n; ++j) b.z[i][j] = b.z[i][j].truncated(s);
    b.e += s;
    b.err = b.err + power_of_two(b.e);
}

// The largest sum of magnitudes along a row (rows) or a column, from above.
Bound largest_sum(const Block& b, bool rows) {
    Bound top;
    for (size_t i = 0; i < b.n; ++i) {
        Bound s;
        for (size_t k = 0; k < b.n; ++k) {
            const Exact& v = rows ? b.z[i][k] : b.z[k][i];
            if (v.sign() != 0) s = s + power_of_two(v.bit_length() + b.e);
        }
        top = max(top, s);
    }
    return top;
}

// y·z exactly, and its error: Ŷ·Ẑ − Y·Z = (Ŷ − Y)·Ẑ + Y·(Ẑ − Z), whose entries are at most
// err_y·(column sum of |Ẑ|) + err_z·(row sum of |Ŷ| + n·err_y).
Block product(const Block& y, const Block& z) {
    Block r;
    r.n = y.n;
    r.e = y.e + z.e;
    for (size_t i = 0; i < y.n; ++i)
        for (size_t j = 0; j < y.n; ++j) {
            Exact s = y.z[i][0] * z.z[0][j];
            for (size_t k = 1; k < y.n; ++k) s += y.z[i][k] * z.z[k][j];
            r.z[i][j] = std::move(s);
        }
    if (y.err.m != 0.0 || z.err.m != 0.0)
        r.err = y.err * largest_sum(z, false) + z.err * (largest_sum(y, true) + y.err * bound(double(y.n)));
    return r;
}

// x^k by squaring, every product cut to `bits` bits; a signal ends it between two products.
Block raised(const Block& x, uint32_t k, long bits, InterruptCheck& interrupt) {
    Block base = x;
    truncate(base, bits);
    Block r = base;
    for (int bit = 30 - std::countl_zero(k); bit >= 0; --bit) {  // below k's top bit
        r = product(r, r);
        truncate(r, bits);
        if ((k >> bit) & 1) {
            r = product(r, base);
            truncate(r, bits);
        }
        interrupt.check();
    }
    return r;
}

// The divisor of a quotient rounded once keeps within GMP's stack-bound operands.
constexpr long DIVISOR_BITS = 64 * long(MAX_OPERAND_LIMBS) - 64;
// The precisions tried, in bits of a block's largest entry: each a few times the last, the
// last beyond the exact size of the adjugate's square of any matrix of doubles.
constexpr long PRECISIONS[] = {128, 1024, 8192, 65536};

// The settled power: each entry y = c/d·2^shift of the two blocks, within `err` of the exact
// entry; false where the precision cannot tell an entry's side of the overflow threshold or
// keep within the bound, unless `last`. At the last precision an entry whose side of the
// threshold is still open (one cut away beside a far larger one, at a long power), or every entry
// where the bound does not fit, keeps the value `power` holds: the power computed otherwise.
bool settle(const Block& c, const Block& d, long shift, size_t n, bool last, double* power) {
    const long s = c.e - d.e + shift;  // y_ij = c.z_ij / d.z · 2^s
    const Bound d_low = below(d.z[0][0], d.e), d_high = above(d.z[0][0], d.e);
    const bool exact = c.err.m == 0.0 && d.err.m == 0.0;
    // |ĉ/d̂ − c/d| = |ĉ·(d − d̂) + d̂·(ĉ − c)| / |d̂·d| <= (|ĉ|·err_d/|d̂| + err_c) / |d|, |d| >= |d̂| / 2
    // with |ĉ| the largest entry's for the bound of every entry (err), or the entry's own for its
    // side of the overflow threshold (entry_err)
    const bool bounded = exact || d.err * bound(2.0) <= d_low;  // else d̂ may be as far from d as its own size
    const auto error_of = [&](Bound c_size) {
        if (exact) return Bound{};
        return bounded ? times_two_to((c_size * d.err / d_low + c.err) / times_two_to(d_low, -1), shift) : Bound{0.5, 1L << 40};
    };
    Bound c_top, entry_err[9];
    for (size_t i = 0; i < n * n; ++i) {
        const Bound size = above(c.z[i / n][i % n], c.e);
        c_top = max(c_top, size);
        entry_err[i] = error_of(size);
    }
    const Bound err = error_of(c_top);
    Bound largest;  // of the entries, from below
    Bound low[9], high[9];
    for (size_t i = 0; i < n * n; ++i) {
        const Exact& v = c.z[i / n][i % n];
        low[i] = times_two_to(below(v, c.e) / d_high, shift);  // rounded up: lowered below
        low[i] = bound(low[i].m * DOWN * DOWN, low[i].e);
        high[i] = times_two_to(above(v, c.e) / d_low, shift);
        largest = max(largest, low[i]);
    }
    // The largest exact entry is at least largest − err >= largest·(1 − 2^-49) where err is
    // below 2^-58 of it; an entry y within err of x is rounded within half an ulp of y, which
    // keeps within an ulp of that entry while err is within half of it.
    const Bound floor_of_largest = bound(largest.m * (1.0 - 0x1p-49), largest.e);
    const bool near = exact || err <= times_two_to(largest, -58);
    const Bound ulp = near ? ulp_at(floor_of_largest) : power_of_two(-1074);  // the grid's finest else
    const bool fits = exact || err <= times_two_to(ulp, -1);
    bool sides_known = true;
    bool beyond[9], side_known[9];
    for (size_t i = 0; i < n * n; ++i) {
        beyond[i] = !exact && OVERFLOW_THRESHOLD + entry_err[i] <= low[i];
        side_known[i] = exact || beyond[i] || high[i] + entry_err[i] < OVERFLOW_THRESHOLD;
        sides_known &= side_known[i];
    }
    if (!(fits && sides_known) && !last) return false;
    if (!fits) return true;  // the last precision: the power computed otherwise stands

    const int at = int(std::clamp(s, -(1L << 24), 1L << 24));  // further out, a zero or an infinity all the same
    for (size_t i = 0; i < n * n; ++i) {
        if (!side_known[i]) continue;  // the last precision: the value computed otherwise stands
        const Exact& v = c.z[i / n][i % n];
        const double rounded = nearest_double(v, d.z[0][0], at) + 0.0;  // a zero is +0.0
        const double kept = power[i];
        bool keep = false;
        if (!std::isfinite(kept) || !std::isfinite(rounded)) {
            keep = kept == rounded;  // an infinity of the exact entry's sign (a tie at the threshold: exact)
        } else if (kept == rounded) {
            keep = true;
        } else {
            // |kept − x| <= |kept − y| + err, |kept − y| = |kept·d̂·2^-s − ĉ| / |d̂| · 2^s, exactly
            // where the two scales are near (else from the rounded y, within half its ulp)
            Bound apart;
            const long lowest = kept == 0.0 ? s : lowest_bit(kept);
            const long base = std::min(lowest, s);
            if (std::max(lowest, s) - base <= 1L << 16) {
                const Exact o = kept == 0.0 ? Exact() : Exact(kept, int(lowest));
                const Exact difference = (o * d.z[0][0]).shifted(int(lowest - base)) - v.shifted(int(s - base));
                // read at the scale of the ulp, so that no gap of interest rounds on the subnormal grid
                const long scale = std::clamp(base - ulp.e, -(1L << 24), 1L << 24);
                const double gap = nearest_double(difference, d.z[0][0], int(scale));
                apart = std::isfinite(gap) ? times_two_to(above(gap), ulp.e) : Bound{0.5, 1L << 40};
            } else {
                const Bound half_ulp = std::fabs(rounded) < 0x1p-1021 ? power_of_two(-1075)
                                                                      : bound(std::fabs(rounded) * 0x1p-52 * UP);
                apart = above(std::fabs(kept - rounded)) + half_ulp;
            }
            keep = std::isfinite(kept - rounded) && apart + err <= ulp;
        }
        if (!keep) power[i] = rounded;
    }
    return true;
}

}  // namespace

void settle_inverse_power(const double (&a)[3][3], size_t n, uint32_t k, double* power) {
    // A = x·2^base in integers: A^-1 = adj(x)/det(x)·2^-base, A^-k = adj(x)^k / det(x)^k · 2^(-k·base)
    Exact x[3][3];
    const int base = exact_entries(a, int(n), x);
    Block adj, det;
    adj.n = n;
    if (n == 2) {
        adj.z[0][0] = x[1][1], adj.z[0][1] = -x[0][1], adj.z[1][0] = -x[1][0], adj.z[1][1] = x[0][0];
        det.z[0][0] = x[0][0] * x[1][1] - x[0][1] * x[1][0];
    } else {
        for (size_t i = 0; i < 3; ++i)
            for (size_t j = 0; j < 3; ++j) {
                const size_t i1 = i == 0 ? 1 : 0, i2 = i == 2 ? 1 : 2, j1 = j == 0 ? 1 : 0, j2 = j == 2 ? 1 : 2;
                const Exact minor = x[i1][j1] * x[i2][j2] - x[i1][j2] * x[i2][j1];
                adj.z[j][i] = (i + j) % 2 ? -minor : minor;
            }
        det.z[0][0] = x[0][0] * adj.z[0][0] + x[0][1] * adj.z[1][0] + x[0][2] * adj.z[2][0];
    }
    const long shift = -long(k) * long(base);
    InterruptCheck interrupt;
    for (const long bits : PRECISIONS) {
        const bool last = bits == PRECISIONS[std::size(PRECISIONS) - 1];
        const Block c = raised(adj, k, bits, interrupt);
        const Block d = raised(det, k, std::min(bits, DIVISOR_BITS), interrupt);
        if (settle(c, d, shift, n, last, power)) return;
    }
}

}  // namespace tvk::linalg
