// The cofactors and the determinant of a finite 2x2 or 3x3 matrix, by the cofactor formulas
// evaluated in error-free arithmetic: each cofactor a·b − c·d from exact products (two_prod)
// summed in double-double, within 2^-62 of itself however much it cancels; the determinant as
// the expansion along row 0 in double-double, and exactly (exact_det.h) where the expansion's
// rounding could reach 2^-60 of it, the matrix singular exactly where that is zero. Every
// value carries a bound on its rounding, and a result is the computed value rounded where the
// bound shows the exact one rounds alike (rounds_alike), else the exact one rounded
// (ExactSystem, exact_det.h): rounded once in either case.
//
// Two arithmetics run the same formulas: at unit scale for the common matrix (taken as it is
// near unit scale, or with its rows and columns each brought to unit scale), and with an
// exponent carried beside every value (scaled.h) for a matrix whose entries span so much of
// the double range that products at unit scale would underflow.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/double_double.h"
#include "linalg/exact_det.h"
#include "core/scaled.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

// The rounding of the unit-scale expansion, relative to the sum of the magnitudes of its six
// products of three entries: 2·2^-106 for each cofactor (exact products, their low parts summed
// plainly), as much for its product with an entry, 3·2^-106 for the sums, rounded up. The
// carried arithmetic's accurate sums are within it of the sum of their terms' magnitudes.
constexpr double EXPANSION_ROUNDING = 0x1p-102;
// The expansion is taken where that rounding is below this part of its value (so quotients
// by it keep to 1/128 ulp of their own rounding); elsewhere the exact determinant.
constexpr double SETTLED_WITHIN = 0x1p-60;

// A determinant and a bound on its rounding, relative to its magnitude: the sum of the
// expansion's products' magnitudes times EXPANSION_ROUNDING over the value, or DETERMINANT_ROUNDING
// where the value is an accurate difference or the exact one rounded.
template <class Num>
struct Determinant {
    Num det;
    double reach;
};
// An accurate difference of exact products is within 3·2^-106 of itself, and the exact determinant
// rounded to a double-double within 2^-105: both below this.
constexpr double DETERMINANT_ROUNDING = 0x1p-104;

template <class Num>
struct Expansion {
    Num det;
    bool settled;
    double reach;  // where settled
};

// Unit-scale arithmetic: the matrix (or each of its rows and columns) divided by the power of
// two that brings its largest entry into [1, 2), or taken as it is where one matrix's largest
// entry lies within 2^UNSCALED_REACH of [1, 2); every nonzero entry then lies in
// [2^-(UNIT_SPAN + UNSCALED_REACH), 2^(UNSCALED_REACH + 1)). Products of two entries are exact
// double-doubles and the determinant, where it is not zero, is at least 2^-948 (the lowest bit
// of a product of three entries): it, its reciprocal and every quotient stay normal doubles
// (below 2^970). A cofactor's low part may reach 2^-11 of its high part (an ulp of the
// products it cancels), which the quotients allow for.
constexpr int UNIT_SPAN = 256;
// Dividing by a power of two is exact, and every operation on values that stay normal gives
// the same bits scaled: a matrix taken as it is within this reach, where by the bounds above
// every value stays normal, gives the bits it gives divided by 2^e, without the nine products
// and the wait for them at every step.
constexpr int UNSCALED_REACH = 8;
// A cofactor whose products cancel by more than this is summed accurately: below it, the
// plain sum of their low parts keeps within 2^-104·2^42 = 2^-62 of the cofactor.
constexpr double CANCEL_LIMIT = 0x1p42;
// ---- rounding once ----------------------------------------------------------------------------
// A result is the double nearest a computed value m (a double-double, times 2^k) where a bound
// `reach` on |m − exact| (at m's scale) shows that every value within it rounds alike; else the
// exact value is rounded instead (linalg/exact_det.h).

// Whether d, the double nearest (m.hi + m.lo)·2^k, is the double nearest every value within
// `reach` of m. up and down, the sums m.hi + (m.lo ± reach') rounded, lie beyond m ± reach
// (reach' = reach·(1 + 2^-49) + 2^-51·|m.lo| covers its own roundings and the inner sum's), and
// rounding is monotone: where they are one double, so is everything between. Below 2^-1022 the
// grid no longer scales with m's, so there the bounds' doubles are scaled themselves: an
// infinity where the one nearer zero overflows (the overflow threshold lies halfway between two
// doubles at m's scale), a zero where both are of one sign, neither a zero, and the farther one,
// doubled, still rounds to a zero (a value that is exactly zero takes the sign its closed form
// gives it, which is the caller's), and a subnormal d where both round to it.
constexpr double REACH_WIDENED = 1.0 + 0x1p-49, LOW_PART_ROUNDING = 0x1p-51;
inline bool is_normal(double d) { return std::fabs(d) > 0x1p-1022 && std::fabs(d) <= DBL_MAX; }
// rounds_alike beyond the normal range (d subnormal, a zero or an infinity), from up and down:
// rare.
inline bool rounds_alike_beyond_normal(int k, double d, double up, double down) {
    const bool apart = std::fabs(up) < std::fabs(down);
    const double nearer = apart ? up : down, farther = apart ? down : up;
    if (std::isinf(d)) return std::isinf(scale_once(nearer, k));
    const bool one_sign = std::signbit(up) == std::signbit(down) && nearer != 0.0;  // and not a zero
    if (d == 0.0) return one_sign && scale_once(farther, k + 1) == 0.0;
    // a subnormal d: up and down scaled, each rounded once more to the subnormal grid, which
    // differs from rounding the value they stand for only where they land on one of its
    // midpoints (those are doubles at m's scale too, so rounding to m's cannot cross one)
    auto on_midpoint = [k](double v) {
        const double steps = times_power_of_two(v, k + 1075);  // in halves of the subnormal step, exact
        return steps == std::trunc(steps) && std::fmod(steps, 2.0) != 0.0;
    };
    return one_sign && !on_midpoint(up) && !on_midpoint(down) && scale_once(up, k) == d && scale_once(down, k) == d;
}
// up and down for m within `reach` (above)
struct ReachEnds {
    double up, down;
};
[[gnu::always_inline]] inline ReachEnds reach_ends(DD m, double reach) {
    reach = reach * REACH_WIDENED + LOW_PART_ROUNDING * std::fabs(m.lo);
    return {m.hi + (m.lo + reach), m.hi + (m.lo - reach)};
}
[[gnu::always_inline]] inline bool rounds_alike(DD m, int k, double d, double reach) {
    const ReachEnds x = reach_ends(m, reach);
    if (is_normal(d)) return x.up == x.down;
    return rounds_alike_beyond_normal(k, d, x.up, x.down);
}

// rounds_alike where d is known to be a normal double: the same test, without the range's
inline bool rounds_alike_normal(DD m, double reach) {
    const ReachEnds x = reach_ends(m, reach);
    return x.up == x.down;
}

// rounds_alike for 4·V values at once, each within rel·|hi| + per_size·size of exact, where each
// d is normal, or (ZEROS_SETTLED) its m.hi a zero that the caller knows to be exact: false leaves
// the values to it. With NORMAL the caller knows each d that is not such a zero to be normal.
// Four lanes at a time, in whatever vector instructions the CPU level compiled for has; the
// arrays' lanes past the values hold ones (hi, d), zeros (lo, size), which pass.
template <size_t V, bool ZEROS_SETTLED, bool NORMAL = false>
[[gnu::always_inline]] inline bool all_round_alike(const double (&hi)[4 * V], const double (&lo)[4 * V],
                                                   const double (&d)[4 * V], double rel, double per_size,
                                                   const double (&size)[4 * V]) {
    using Lanes = double __attribute__((vector_size(32)));
    using Mask = long long __attribute__((vector_size(32)));
    constexpr long long MAGNITUDE = ~(1LL << 63);
    Mask open = {};
    for (size_t v = 0; v < V; ++v) {
        Lanes h, l, x, e;
        std::memcpy(&h, hi + 4 * v, sizeof h), std::memcpy(&l, lo + 4 * v, sizeof l), std::memcpy(&x, d + 4 * v, sizeof x);
        std::memcpy(&e, size + 4 * v, sizeof e);
        e = per_size * e;
        const Lanes ah = Lanes(Mask(h) & MAGNITUDE), al = Lanes(Mask(l) & MAGNITUDE), ax = Lanes(Mask(x) & MAGNITUDE);
        const Lanes reach = (rel * ah + e) * REACH_WIDENED + LOW_PART_ROUNDING * al;
        const Lanes up = h + (l + reach), down = h + (l - reach);
        if constexpr (NORMAL) open |= ~((up == down) | (h == 0.0));
        else if constexpr (ZEROS_SETTLED) open |= ~(((up == down) & (ax > 0x1p-1022) & (ax <= DBL_MAX)) | (h == 0.0));
        else open |= ~((up == down) & (ax > 0x1p-1022) & (ax <= DBL_MAX));
    }
    return (open[0] | open[1] | open[2] | open[3]) == 0;
}

// all_round_alike for the quotients q = c·(1/det) of unit-scale cofactors c (UnitArithmetic's
// unrounded_quotient), whose low part is bounded by the values the reach is formed from, so
// that the reach needs no term of its own for it: per_value·|hi| + per_size·size, each scalar
// formed once by the caller (quotient_reach, sum_reach). With SIZED false the cofactors are
// exact (the entries of a 2x2 matrix) and per_size·size is left out (size unread). NORMAL and
// ZEROS_SETTLED as for all_round_alike.
template <size_t V, bool NORMAL, bool SIZED, bool ZEROS_SETTLED = true>
[[gnu::always_inline]] inline bool all_quotients_round_alike(const double (&hi)[4 * V], const double (&lo)[4 * V],
                                                             const double (&d)[4 * V], double per_value,
                                                             double per_size, const double* size) {
    using Lanes = double __attribute__((vector_size(32)));
    using Mask = long long __attribute__((vector_size(32)));
    constexpr long long MAGNITUDE = ~(1LL << 63);
    Mask settled = ~Mask{};
    for (size_t v = 0; v < V; ++v) {
        Lanes h, l, x;
        std::memcpy(&h, hi + 4 * v, sizeof h), std::memcpy(&l, lo + 4 * v, sizeof l), std::memcpy(&x, d + 4 * v, sizeof x);
        Lanes reach = per_value * Lanes(Mask(h) & MAGNITUDE);
        if constexpr (SIZED) {
            Lanes e;
            std::memcpy(&e, size + 4 * v, sizeof e);
            reach = reach + per_size * e;
        }
        const Lanes up = h + (l + reach), down = h + (l - reach);
        if constexpr (NORMAL) {
            settled &= (up == down) | (h == 0.0);
        } else {
            const Lanes ax = Lanes(Mask(x) & MAGNITUDE);
            if constexpr (ZEROS_SETTLED) settled &= ((up == down) & (ax > 0x1p-1022) & (ax <= DBL_MAX)) | (h == 0.0);
            else settled &= (up == down) & (ax > 0x1p-1022) & (ax <= DBL_MAX);
        }
    }
    return (settled[0] & settled[1] & settled[2] & settled[3]) == ~0LL;
}

// The bounds of the steps beyond the determinant's own (Adjugate::det_reach). A quotient by the
// determinant: the reciprocal's one correction, the product's low parts and their sums, each
// within 2^-104 of the quotient or so: 2^-99 with a margin.
constexpr double QUOTIENT_ROUNDING = 0x1p-99;
// A unit-scale cofactor a·b − c·d is within 2^-104·P of itself, P = |a·b| + |c·d| (its low
// parts' difference and that added to the high parts' rest, each rounded once), and a quotient
// of it loses at most 2^-105·P·|1/det| more through its low part, which may reach 2^-53·P: within
// COFACTOR_ROUNDING·P·|1/det| together, with a margin of 2^2.
constexpr double COFACTOR_ROUNDING = 0x1p-101;
// A unit-scale solution's sum Σ_j c_j·v_j: the cofactors' errors, 2^-104·Σ P_j·|v_j|; the low
// parts' products and sums, four roundings of at most 2^-104·Σ P_j·|v_j| each (|c_j| <= P_j);
// and its low part's share in the quotient: within SUM_ROUNDING·Σ P_j·|v_j|·|1/det| with a margin
// of 2^2. An accurate sum of carried values is within 2^-104 of Σ|c_j·v_j|, well below it too.
constexpr double SUM_ROUNDING = 0x1p-98;
// A quotient of an accurate cofactor (within 3·2^-106 of itself) beyond QUOTIENT_ROUNDING; a sum
// of such cofactors keeps within SUM_ROUNDING·Σ|c_j·v_j|·|1/det| (their low parts below 2^-53 of
// them, where the plain ones' may reach 2^-11).
constexpr double ACCURATE_COFACTOR_ROUNDING = 0x1p-103;

// The scalars of all_quotients_round_alike for quotients q = c·r of unit-scale cofactors by a
// Divisor r (1/det within rel of itself, det's rounding included), P each cofactor's size.
// The low part of q = {p.hi, x.hi·r.lo + (x.lo·r.hi + p.lo)}, p = x.hi·r.hi exactly: |p.lo| <=
// 2^-53·|q.hi|, |r.lo| <= 1.5·2^-52·|r.hi| (the remainder of one division and d.lo·q, d
// normalised), and |x.lo| <= 2^-52·P·(1 + 2^-51) (a plain cofactor's s.lo and p.lo − q.lo, each
// within 2^-53 of P; an accurate one's within 2^-53 of |x.hi| <= P): |q.lo| <= 2^-51·|q.hi| +
// 2^-52·P·|r.hi|, each with a factor (1 + 2^-50). rounds_alike's LOW_PART_ROUNDING·|q.lo|, the
// inner sum's rounding with a margin of 2^2, is thus below 2^-101·|q.hi| + 2^-102·P·|r.hi|,
// added here to the bound itself, rel·|q| + COFACTOR_ROUNDING·P·|r.hi|. REACH_WIDENED covers
// the roundings of these scalars (two or three each) and of the lanes' product, sum and inner
// sum: seven of 2^-53 at most, within its 2^-49. For exact cofactors (SIZED false) x.lo = 0 and
// the cofactor has no rounding: the per-size scalar is zero.
struct QuotientReach {
    double per_value, per_size;
};
inline QuotientReach quotient_reach(double rel, double r_hi, bool sized) {
    return {(rel + 0x1p-101) * REACH_WIDENED,
            sized ? (COFACTOR_ROUNDING + 0x1p-102) * REACH_WIDENED * std::fabs(r_hi) : 0.0};
}

// The same for quotients q = s·r of unit-scale sums s = Σ_j c_j·v_j (UnitArithmetic::combination,
// S = Σ_j P_j·|v_j|): each low part, |c_j.lo·v_j + t_j.lo| <= 1.5·2^-52·P_j·|v_j| (t_j = c_j.hi·v_j
// exactly), the two sums' |s.lo + u.lo| <= 2^-52·S, give |s.lo| <= 2.5·2^-52·S and |s.hi| <=
// S, each with a factor (1 + 2^-48); then |q.lo| <= 2^-51·|q.hi| + 2.5·2^-52·S·|r.hi| (with
// (1 + 2^-47); a zero s.hi leaves the second term alone), and LOW_PART_ROUNDING·|q.lo| is below
// 2^-101·|q.hi| + 2^-101·S·|r.hi|, added to rel·|q| + SUM_ROUNDING·S·|r.hi|. The roundings as for
// quotient_reach, S as the caller forms it (within its SUM_ROUNDING's margin).
inline QuotientReach sum_reach(double rel, double r_hi) {
    return {(rel + 0x1p-101) * REACH_WIDENED, (SUM_ROUNDING + 0x1p-101) * REACH_WIDENED * std::fabs(r_hi)};
}

struct UnitArithmetic {
    using Entry = double;
    using Num = DD;
    static double entry_of(double v, int e) { return times_power_of_two(v, -e); }  // v / 2^e
    static DD entry(double v) { return {v, 0.0}; }
    // a·b − c·d within 2^-62 of itself: from exact products, the low parts summed plainly
    // (within 2^-104·(|a·b| + |c·d|)) unless it cancels by more than CANCEL_LIMIT. A zero has
    // the sign of a·b − c·d in doubles (that of the closed form's zero).
    // `size` is given P = |a·b| + |c·d| as the test of cancellation forms it (the products' high
    // parts, each the product rounded): within 2^-52 of P, where the bounds on P allow 2^2.
    static DD cross(double a, double b, double c, double d, double& size) {
        DD p = two_prod(a, b), q = two_prod(c, d), s = two_sum(p.hi, -q.hi);
        size = std::fabs(p.hi) + std::fabs(q.hi);
        if (!(size <= std::fabs(s.hi) * CANCEL_LIMIT)) return accurate_difference(p, q);
        return {s.hi, s.lo + (p.lo - q.lo)};
    }
    static DD cross(double a, double b, double c, double d) {
        double size;
        return cross(a, b, c, d, size);
    }
    // a·b − c·d within 3·2^-106 of itself, zero only where it is
    static DD det2(double a, double b, double c, double d) { return accurate_difference(two_prod(a, b), two_prod(c, d)); }
    static DD accurate_difference(DD p, DD q) {
        DD r = p - q;
        if (r.hi == 0.0) r.hi = p.hi - q.hi;
        return r;
    }
    // Σ x_j·v_j of three terms (v2·x2 = 0 for two), the high parts of the products summed
    // without error and everything else plainly
    static DD combination(DD x0, double v0, DD x1, double v1, DD x2, double v2) {
        DD t0 = two_prod(x0.hi, v0), t1 = two_prod(x1.hi, v1), t2 = two_prod(x2.hi, v2);
        DD s = two_sum(t0.hi, t1.hi), u = two_sum(s.hi, t2.hi);
        double lo = (std::fma(x0.lo, v0, t0.lo) + std::fma(x1.lo, v1, t1.lo)) + std::fma(x2.lo, v2, t2.lo);
        return {u.hi, lo + (s.lo + u.lo)};
    }
    // a determinant normalised (an expansion's low part lies far below its high part)
    static DD normal_form(DD d) { return fast_two_sum(d.hi, d.lo); }
    // p0 the sizes P of row 0's cofactors c (cross): the magnitudes of the six products of
    // three entries summed, |a_0j|·P_0j.
    static Expansion<DD> expansion(const double (&a)[3][3], const std::array<DD, 3>& c, const double (&p0)[3]) {
        using std::fabs;
        DD det = combination(c[0], a[0][0], c[1], a[0][1], c[2], a[0][2]);
        double size = fabs(a[0][0]) * p0[0] + fabs(a[0][1]) * p0[1] + fabs(a[0][2]) * p0[2];
        const double value = fabs(det.hi + det.lo);
        return {det, size * (EXPANSION_ROUNDING / SETTLED_WITHIN) <= value, size * EXPANSION_ROUNDING / value};
    }
    static DD from_exact(Scaled d) { return times_exact(d.m, times_power_of_two(1.0, d.e)); }
    // Quotients by the determinant are products with its reciprocal, carried beside it.
    struct Divisor {
        DD det, r;
    };
    static Divisor divisor(DD d) {
        double q = 1.0 / d.hi;  // the remainder corrects the one division
        return {d, {q, (std::fma(-d.hi, q, 1.0) - d.lo * q) * q}};
    }
    // x / det rounded once, times 2^k; a zero keeps the sign of x.hi / det.hi
    static double quotient(DD x, const Divisor& d, int k) { return rounded_at_scale(unrounded_quotient(x, d), k); }
    // x / det before its rounding, and that rounded once times 2^k (as quotient gives it)
    static DD unrounded_quotient(DD x, const Divisor& d) {
        DD p = two_prod(x.hi, d.r.hi);
        return {p.hi, std::fma(x.hi, d.r.lo, std::fma(x.lo, d.r.hi, p.lo))};
    }
    static double rounded_quotient(DD, const Divisor&, DD q, int k) { return rounded_at_scale(q, k); }
    // rounded_at_scale(x, 0) where x is known to lie in the normal range or to be a zero whose
    // high part is exactly zero (the quotient of a zero cofactor, whose parts are zeros): the
    // sum of the parts, or the high part's zero, which that gives there
    static double rounded_normal(DD x) { return x.hi == 0.0 ? x.hi : x.hi + x.lo; }
    static DD mantissa(DD x) { return x; }
    static int scale(DD, int k) { return k; }  // of a value read at 2^k
    // x / det as a double-double at unit scale
    static DD unit_quotient(DD x, const Divisor& d) {
        DD p = two_prod(x.hi, d.r.hi);
        return fast_two_sum(p.hi, std::fma(x.hi, d.r.lo, std::fma(x.lo, d.r.hi, p.lo)));
    }
    // x / det as a double-double times 2^k (each part rounded once where it leaves the range)
    static DD exact_quotient(DD x, const Divisor& d, int k) {
        DD q = unit_quotient(x, d);
        return {scale_once(q.hi, k), scale_once(q.lo, k)};
    }
    // the same with an exponent of its own, whatever its size (where the quotient at unit scale
    // leaves the range, of the cofactor and the reciprocal carried apart)
    static Scaled scaled_quotient(DD x, const Divisor& d, int k) {
        const DD q = unit_quotient(x, d);
        return times_power(std::isfinite(q.hi) ? scaled(q) : scaled(x) * scaled(d.r), k);
    }
    static bool is_zero(DD d) { return d.hi == 0.0; }
    // the part that carries a value's sign, a zero's too
    static double lead(DD x) { return x.hi; }
    static double rounded(DD x, int k) { return rounded_at_scale(x, k); }
};

// Any finite matrix: each value a double-double with an exponent of its own, every sum
// accurate (within 3·2^-106 of itself).
struct ScaledArithmetic {
    using Entry = Scaled;
    using Num = Scaled;
    static Scaled entry_of(double v, int) { return scaled(v); }
    static Scaled entry(Scaled v) { return v; }
    // a·b − c·d; a zero has the sign of a·b − c·d in doubles (+0.0 unless both are zeros)
    static Scaled cross(Scaled a, Scaled b, Scaled c, Scaled d) {
        Scaled r = a * b - c * d;
        const double p = a.m.hi * b.m.hi, q = c.m.hi * d.m.hi;  // zero and of sign as a·b and c·d
        if (r.m.hi == 0.0) r.m.hi = p == 0.0 && q == 0.0 ? p - q : 0.0;
        return r;
    }
    static Scaled det2(Scaled a, Scaled b, Scaled c, Scaled d) { return cross(a, b, c, d); }
    static Scaled combination(Scaled x0, Scaled v0, Scaled x1, Scaled v1, Scaled x2, Scaled v2) {
        return (x0 * v0 + x1 * v1) + x2 * v2;
    }
    static Scaled normal_form(Scaled d) { return d; }
    static Expansion<Scaled> expansion(const Scaled (&a)[3][3], const std::array<Scaled, 3>& c, const double (&)[3]) {
        const Scaled t[3] = {c[0] * a[0][0], c[1] * a[0][1], c[2] * a[0][2]};
        const Scaled det = (t[0] + t[1]) + t[2];
        const int top = std::max({t[0].e, t[1].e, t[2].e});
        double size = magnitude_below(t[0], top) + magnitude_below(t[1], top) + magnitude_below(t[2], top);
        const double value = magnitude_below(det, top);
        return {det, size * (EXPANSION_ROUNDING / SETTLED_WITHIN) <= value, size * EXPANSION_ROUNDING / value};
    }
    static Scaled from_exact(Scaled d) { return d; }
    using Divisor = Scaled;  // the reciprocal
    static Scaled divisor(Scaled d) { return reciprocal(d); }
    static double quotient(Scaled x, Scaled r, int k) {
        return x.m.hi == 0.0 ? x.m.hi * r.m.hi : tvk::rounded(x * r, k);  // a zero of its sign
    }
    static Scaled unrounded_quotient(Scaled x, Scaled r) { return x * r; }
    static double rounded_quotient(Scaled x, Scaled r, Scaled q, int k) {
        return x.m.hi == 0.0 ? x.m.hi * r.m.hi : tvk::rounded(q, k);  // a zero of its sign
    }
    static DD mantissa(Scaled x) { return x.m; }
    static int scale(const Scaled& x, int k) { return x.e + k; }
    static DD exact_quotient(Scaled x, Scaled r, int k) {
        Scaled q = x * r;
        return {scale_once(q.m.hi, q.e + k), scale_once(q.m.lo, q.e + k)};
    }
    static Scaled scaled_quotient(Scaled x, Scaled r, int k) { return times_power(x * r, k); }
    static bool is_zero(Scaled d) { return d.m.hi == 0.0; }
    static double lead(Scaled x) { return x.m.hi; }
    static double rounded(Scaled x, int k) { return tvk::rounded(x, k); }
};

// c[i][j] is the cofactor of a_ij, so that the inverse's entry (i, j) is c[j][i] / det. Of a
// size known when compiled, so that every cofactor is written once and nothing is cleared first.
template <class Ar, size_t N>
struct Adjugate {
    using Arithmetic = Ar;
    using Num = typename Ar::Num;
    static constexpr size_t n = N;
    Num c[N][N];
    Num det;
    double det_reach;  // the determinant's rounding relative to it (Determinant)
};

// Ar::cross, and where the arithmetic is the unit-scale one and `size` is given, P of the
// cofactor written to it.
template <class Ar, class E>
[[gnu::always_inline]] inline typename Ar::Num sized_cross(const E& a, const E& b, const E& c, const E& d, double* size) {
    if constexpr (std::is_same_v<Ar, UnitArithmetic>)
        if (size) return Ar::cross(a, b, c, d, *size);
    return Ar::cross(a, b, c, d);
}

// The cofactors of row 0 of a 3x3 matrix, and at unit scale their sizes P into p0; each term
// is written as the inverse's closed form writes it.
template <class Ar, class E>
std::array<typename Ar::Num, 3> row_zero_cofactors(const E (&a)[3][3], double (&p0)[3]) {
    return {sized_cross<Ar>(a[1][1], a[2][2], a[2][1], a[1][2], &p0[0]), sized_cross<Ar>(a[1][2], a[2][0], a[1][0], a[2][2], &p0[1]),
            sized_cross<Ar>(a[2][1], a[1][0], a[1][1], a[2][0], &p0[2])};
}

// The determinant of a 3x3 matrix from the cofactors c0 of its row 0 (and their sizes p0 at unit
// scale): the exact one where the expansion's rounding is not far below it (not normalised: its
// value is all det needs). a is the matrix in the arithmetic's form, `exact` the same matrix as
// doubles.
template <class Ar, class E, class Num>
Determinant<Num> determinant_from(const E (&a)[3][3], const std::array<Num, 3>& c0, const double (&p0)[3],
                                  const double (&exact)[3][3]) {
    Expansion<Num> x = Ar::expansion(a, c0, p0);
    if (x.settled) return {x.det, x.reach};
    return {Ar::from_exact(exact_det3(exact)), DETERMINANT_ROUNDING};
}

template <class Ar, size_t N>
Determinant<typename Ar::Num> determinant(const typename Ar::Entry (&a)[3][3], const double (&exact)[3][3]) {
    if constexpr (N == 2) {
        return {Ar::det2(a[0][0], a[1][1], a[0][1], a[1][0]), DETERMINANT_ROUNDING};
    } else {
        double p0[3];
        const auto c0 = row_zero_cofactors<Ar>(a, p0);
        return determinant_from<Ar>(a, c0, p0, exact);
    }
}

// The sizes P of the unit-scale cofactors, in the inverse's order of entries: at i·N + j that of
// c[j][i], the cofactor of entry (i, j) of the inverse (for N = 2 the magnitude of the entry the
// cofactor is); the lanes past N·N hold zeros. For the bounds on quotients and sums of them.
template <size_t N>
struct CofactorSizes {
    static constexpr size_t lanes = 4 * ((N * N + 3) / 4);
    double p[lanes];
    double of(size_t i, size_t j) const { return p[j * N + i]; }  // of c[i][j]
};

// The adjugate and the determinant, each value written once, as its initialiser; at unit scale
// the cofactors' sizes into `sizes` where it is given.
template <class Ar, size_t N>
Adjugate<Ar, N> adjugate(const typename Ar::Entry (&a)[3][3], const double (&exact)[3][3],
                         CofactorSizes<N>* sizes = nullptr) {
    if constexpr (N == 2) {
        const auto d = determinant<Ar, 2>(a, exact);
        if constexpr (std::is_same_v<Ar, UnitArithmetic>)
            if (sizes) *sizes = {{std::fabs(a[1][1]), std::fabs(a[0][1]), std::fabs(a[1][0]), std::fabs(a[0][0])}};
        return {{{Ar::entry(a[1][1]), -Ar::entry(a[1][0])}, {-Ar::entry(a[0][1]), Ar::entry(a[0][0])}},
                Ar::normal_form(d.det), d.reach};
    } else {
        double p0[3];
        const auto c0 = row_zero_cofactors<Ar>(a, p0);
        const auto d = determinant_from<Ar>(a, c0, p0, exact);
        double* p = sizes ? sizes->p : nullptr;  // c[i][j]'s at p + 3·j + i
        auto at = [p](size_t k) { return p ? p + k : nullptr; };
        if constexpr (std::is_same_v<Ar, UnitArithmetic>)
            if (p) p[0] = p0[0], p[3] = p0[1], p[6] = p0[2], p[9] = p[10] = p[11] = 0.0;
        return {{{c0[0], c0[1], c0[2]},
                 {sized_cross<Ar>(a[2][1], a[0][2], a[0][1], a[2][2], at(1)), sized_cross<Ar>(a[2][2], a[0][0], a[0][2], a[2][0], at(4)),
                  sized_cross<Ar>(a[2][0], a[0][1], a[2][1], a[0][0], at(7))},
                 {sized_cross<Ar>(a[1][2], a[0][1], a[0][2], a[1][1], at(2)), sized_cross<Ar>(a[1][0], a[0][2], a[1][2], a[0][0], at(5)),
                  sized_cross<Ar>(a[0][0], a[1][1], a[1][0], a[0][1], at(8))}},
                Ar::normal_form(d.det), d.reach};
    }
}

}  // namespace tvk::linalg
