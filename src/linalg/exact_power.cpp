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

// An n x n matrix (n = 1 for a scalar) of integers z times 2^e, each within its own err of
// the value it stands for: an entry held exactly (a zero its operands' zeros give, whatever the
// rest) keeps a zero error, and one far below the largest carries the error its own terms bring.
struct Block {
    size_t n = 1;
    Exact z[3][3];
    long e = 0;
    Bound err[3][3];
};

long top_bits(const Block& b) {
    long top = 0;
    for (size_t i = 0; i < b.n; ++i)
        for (size_t j = 0; j < b.n; ++j) top = std::max(top, b.z[i][j].bit_length());
    return top;
}

bool held_exactly(const Block& b) {
    for (size_t i = 0; i < b.n; ++i)
        for (size_t j = 0; j < b.n; ++j)
            if (b.err[i][j].m != 0.0) return false;
    return true;
}

// The block's entries each cut to `bits` bits of its own, toward zero (the bits below cleared,
// the scale kept: a product's time goes by its operands' limbs above their runs of zeros): each
// moves by less than one unit of its last kept bit, a zero not at all. An entry far below the
// largest keeps as many bits as the largest, as its products with large entries need, down to
// 2·bits + SPAN_BEYOND_PRECISION below the largest (the exact adjugate's square of any matrix
// of doubles spans less): the block's integers stay within that span however far a long
// power's entries lie apart.
constexpr long SPAN_BEYOND_PRECISION = 8192;
void truncate(Block& b, long bits) {
    const long floor = top_bits(b) - (2 * bits + SPAN_BEYOND_PRECISION);
    long cut[3][3], common = -1;  // the cut shared by every nonzero entry moves into the scale
    for (size_t i = 0; i < b.n; ++i)
        for (size_t j = 0; j < b.n; ++j) {
            cut[i][j] = std::max({b.z[i][j].bit_length() - bits, floor, 0L});
            if (b.z[i][j].sign() != 0) common = common < 0 ? cut[i][j] : std::min(common, cut[i][j]);
        }
    if (common < 0) return;  // all zeros
    for (size_t i = 0; i < b.n; ++i)
        for (size_t j = 0; j < b.n; ++j) {
            if (cut[i][j] == 0) continue;
            b.z[i][j] = b.z[i][j].truncated(cut[i][j]).shifted(int(cut[i][j] - common));
            b.err[i][j] = b.err[i][j] + power_of_two(b.e + cut[i][j]);
        }
    b.e += common;
}

// |entry| from above
Bound size_of(const Exact& v, long e) { return v.sign() == 0 ? Bound{} : power_of_two(v.bit_length() + e); }

// y·z exactly, and its error entry by entry: Ŷ·Ẑ − Y·Z = (Ŷ − Y)·Ẑ + Y·(Ẑ − Z), whose entry
// (i, j) is at most Σ_k err_y_ik·|ẑ_kj| + (|ŷ_ik| + err_y_ik)·err_z_kj. A signal ends it
// within a long entry's product.
Block product(const Block& y, const Block& z, InterruptCheck& interrupt) {
    Block r;
    r.n = y.n;
    r.e = y.e + z.e;
    for (size_t i = 0; i < y.n; ++i)
        for (size_t j = 0; j < y.n; ++j) {
            // In a square, y_ij·y_ii + y_ij·y_jj = y_ij·(y_ii + y_jj): one product where the sum is
            // no longer than the longer of the two (a product's time goes by its operands' limbs;
            // a sum of entries far apart spans both, and the two products are then cheaper).
            const Exact* diagonal_sum = nullptr;
            Exact sum;
            if (&y == &z && i != j && y.z[i][j].sign() != 0) {
                sum = y.z[i][i] + y.z[j][j];
                if (sum.significant_limbs() <= std::max(y.z[i][i].significant_limbs(), y.z[j][j].significant_limbs()))
                    diagonal_sum = &sum;
            }
            Exact s = diagonal_sum ? long_product(y.z[i][j], *diagonal_sum, interrupt)
                                   : long_product(y.z[i][0], z.z[0][j], interrupt);
            for (size_t k = diagonal_sum ? 0 : 1; k < y.n; ++k)
                if (!diagonal_sum || (k != i && k != j)) s += long_product(y.z[i][k], z.z[k][j], interrupt);
            r.z[i][j] = std::move(s);
        }
    if (held_exactly(y) && held_exactly(z)) return r;
    Bound y_size[3][3], z_size[3][3];
    for (size_t i = 0; i < y.n; ++i)
        for (size_t j = 0; j < y.n; ++j) {
            y_size[i][j] = size_of(y.z[i][j], y.e) + y.err[i][j];
            z_size[i][j] = size_of(z.z[i][j], z.e);
        }
    for (size_t i = 0; i < y.n; ++i)
        for (size_t j = 0; j < y.n; ++j) {
            Bound e;
            for (size_t k = 0; k < y.n; ++k) e = e + (y.err[i][k] * z_size[k][j] + y_size[i][k] * z.err[k][j]);
            r.err[i][j] = e;
        }
    return r;
}

// x^k by squaring, every product cut to `bits` bits; a signal ends it between two products.
Block raised(const Block& x, uint32_t k, long bits, InterruptCheck& interrupt) {
    Block base = x;
    truncate(base, bits);
    Block r = base;
    for (int bit = 30 - std::countl_zero(k); bit >= 0; --bit) {  // below k's top bit
        r = product(r, r, interrupt);
        truncate(r, bits);
        if ((k >> bit) & 1) {
            r = product(r, base, interrupt);
            truncate(r, bits);
        }
        interrupt.check();
    }
    return r;
}

// The divisor of a quotient rounded once keeps within GMP's stack-bound operands.
constexpr long DIVISOR_BITS = 64 * long(MAX_OPERAND_LIMBS) - 64;
// The precisions tried, in bits of a block's largest entry: each a few times the last up to
// beyond the exact size of the adjugate's square of any matrix of doubles, then twice the last
// or where the last one's errors show the bits wanted, whichever is more, as an entry far below
// the largest at a long power needs bits for every binade between them, up to a cap that grows
// with the power: BITS_PER_POWER bits a power (entries 2^64 apart at each power's step), at
// least MIN_CAP, at most MAX_PRECISION (2 MB an entry, seconds at a power of 10^7). Past the
// cap, the precision's cost would outgrow the power's own by far.
constexpr long FIRST_PRECISIONS[] = {128, 1024, 8192, 65536};
constexpr long BITS_PER_POWER = 64, MIN_CAP = 1L << 18, MAX_PRECISION = 1L << 24;

// The settled power: each entry y = c/d·2^shift of the two blocks, within its own error of the
// exact entry; false where the precision cannot tell an entry's side of the overflow threshold or
// keep within the bound, unless `last`. At the last precision an entry whose side of the
// threshold is still open (past the cap, or within the divisor's cut of the threshold), or every
// entry where the bound does not fit, keeps the value `power` holds: the power computed otherwise.
bool settle(const Block& c, const Block& d, long shift, size_t n, bool last, double* power, long& short_by) {
    const long s = c.e - d.e + shift;  // y_ij = c.z_ij / d.z · 2^s
    const Bound d_low = below(d.z[0][0], d.e), d_high = above(d.z[0][0], d.e);
    const bool d_exact = d.err[0][0].m == 0.0;
    const bool exact = d_exact && held_exactly(c);
    // |ĉ/d̂ − c/d| = |ĉ·(d − d̂) + d̂·(ĉ − c)| / |d̂·d| <= (|ĉ|·err_d/|d̂| + err_c) / |d|, |d| >= |d̂| / 2,
    // with the entry's own |ĉ| and err_c: zero for a zero held exactly, whatever d
    const bool bounded = d_exact || d.err[0][0] * bound(2.0) <= d_low;  // else d̂ may be as far from d as its own size
    Bound entry_err[9], err;  // err: the largest
    bool entry_exact[9];
    for (size_t i = 0; i < n * n; ++i) {
        const Exact& v = c.z[i / n][i % n];
        const Bound& v_err = c.err[i / n][i % n];
        entry_exact[i] = v_err.m == 0.0 && (d_exact || v.sign() == 0);
        if (!entry_exact[i])
            entry_err[i] = bounded ? times_two_to((above(v, c.e) * d.err[0][0] / d_low + v_err) / times_two_to(d_low, -1), shift)
                                   : Bound{0.5, 1L << 40};
        err = max(err, entry_err[i]);
    }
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
        beyond[i] = !entry_exact[i] && OVERFLOW_THRESHOLD + entry_err[i] <= low[i];
        side_known[i] = entry_exact[i] || beyond[i] || high[i] + entry_err[i] < OVERFLOW_THRESHOLD;
        sides_known &= side_known[i];
    }
    if (!(fits && sides_known) && !last) {
        // how many more bits would bring each open error below what it must be under: half the
        // ulp for the bound, 2^1022 for a side (enough for every entry past the range, whose
        // error falls with the precision's unit)
        short_by = fits ? 0 : err.e - ulp.e + 1;
        for (size_t i = 0; i < n * n; ++i)
            if (!side_known[i]) short_by = std::max(short_by, entry_err[i].e - 1022);
        return false;
    }
    if (!fits) return true;  // the last precision: the power computed otherwise stands

    // |ĉ| < 2^top and |d̂| >= 2^(d_bits − 1): below s = −(top + 1100) a nonzero ĉ/d̂·2^s lies
    // under 2^-1099, above s = d_bits + 1100 over 2^1100: a zero or an infinity all the same
    const long top = top_bits(c), d_bits = d.z[0][0].bit_length();
    const int at = int(std::clamp(s, -(top + 1100), d_bits + 1100));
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
    const long cap = std::clamp(BITS_PER_POWER * long(k), MIN_CAP, MAX_PRECISION);
    for (long bits = FIRST_PRECISIONS[0];;) {
        const Block c = raised(adj, k, bits, interrupt);
        const Block d = raised(det, k, std::min(bits, DIVISOR_BITS), interrupt);
        // where c is held exactly a greater precision changes nothing
        const bool last = bits >= cap || held_exactly(c);
        long short_by = 0;
        if (settle(c, d, shift, n, last, power, short_by)) return;
        const long* next = std::upper_bound(std::begin(FIRST_PRECISIONS), std::end(FIRST_PRECISIONS), bits);
        // past the first precisions, at once to where the errors would fit (a few bits over, for
        // their growth), when that is beyond twice the last
        bits = next != std::end(FIRST_PRECISIONS) ? *next : std::max(2 * bits, std::min(bits + short_by + 64, cap));
    }
}

}  // namespace tvk::linalg
