// Determinants, inverses and solutions of 2x2 and 3x3 matrices by their closed forms
// (cofactors, the adjugate over the determinant), evaluated in error-free arithmetic for real
// matrices (adjugate.h), and the pseudo-inverse through the normal equations.
#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <optional>

#include "core/cpu_level.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "linalg/adjugate.h"
#include "linalg/exact_power.h"
#include "linalg/products.h"
#include "linalg/small.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

namespace {

// Complex arithmetic of the solvers: (x + iy)(u + iv) = (xu - yv) + i(xv + yu).
struct Cx {
    double re = 0.0, im = 0.0;
};
inline Cx operator*(Cx x, Cx y) { return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; }
inline Cx operator-(Cx x, Cx y) { return {x.re - y.re, x.im - y.im}; }
inline Cx operator+(Cx x, Cx y) { return {x.re + y.re, x.im + y.im}; }
inline Cx operator-(Cx x) { return {-x.re, -x.im}; }

// The adjugate terms of the inverse in plain arithmetic, each multiplied by the one
// reciprocal r: for complex matrices, and for real ones holding an infinity or NaN, which
// these formulas carry through.
template <class T>
void inverse_from(const T (&a)[3][3], size_t n, T r, T (&out)[3][3]) {
    if (n == 2) {
        out[0][0] = a[1][1] * r;
        out[0][1] = (-a[0][1]) * r;
        out[1][0] = (-a[1][0]) * r;
        out[1][1] = a[0][0] * r;
        return;
    }
    out[0][0] = (a[1][1] * a[2][2] - a[2][1] * a[1][2]) * r;
    out[0][1] = (a[2][1] * a[0][2] - a[0][1] * a[2][2]) * r;
    out[0][2] = (a[1][2] * a[0][1] - a[0][2] * a[1][1]) * r;
    out[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) * r;
    out[1][1] = (a[2][2] * a[0][0] - a[0][2] * a[2][0]) * r;
    out[1][2] = (a[1][0] * a[0][2] - a[1][2] * a[0][0]) * r;
    out[2][0] = (a[2][1] * a[1][0] - a[1][1] * a[2][0]) * r;
    out[2][1] = (a[2][0] * a[0][1] - a[2][1] * a[0][0]) * r;
    out[2][2] = (a[0][0] * a[1][1] - a[1][0] * a[0][1]) * r;
}

// Which arithmetic a real matrix takes: the plain closed forms where an entry is an infinity
// or NaN, the unit-scale one where its nonzero magnitudes, or those of its rows and columns
// each brought to unit scale, are normal and span at most 2^UNIT_SPAN, else the one with
// exponents carried.
enum class Reach { NonFinite, Unit, Carried };

// a_ij = b_ij·2^(row_i + col_j), b the matrix the arithmetic runs on: a power of two for the
// whole matrix (row_i = e, col_j = 0), or one per row and one per column, an exact diagonal
// scaling that brings graded matrices to entries of comparable size. Zeros where the
// arithmetic carries exponents.
struct Span {
    Reach reach = Reach::Unit;
    bool whole = true;  // one power of two for the matrix, e
    int e = 0;
    int row[3], col[3];  // where not whole

    int det_exponent(size_t n) const {
        if (whole) return int(n) * e;
        int k = 0;
        for (size_t i = 0; i < n; ++i) k += row[i] + col[i];
        return k;
    }
    int inverse_exponent(size_t i, size_t j) const { return whole ? -e : -(col[i] + row[j]); }  // of entry (i, j)
    int row_exponent(size_t i) const { return whole ? e : row[i]; }
    int col_exponent(size_t j) const { return whole ? 0 : col[j]; }
};

// Each row brought to unit scale by its largest entry, then each column by its largest (out
// of line: the common matrix needs no more than one power of two).
template <size_t N>
[[gnu::noinline]] Span balanced(const Small<double>& m) {
    constexpr int NONE = INT_MIN / 4;  // a zero's exponent: below every sum of two others
    int e[N][N];
    Span s;
    s.whole = false;
    for (size_t i = 0; i < N; ++i) {
        int top = NONE;
        for (size_t j = 0; j < N; ++j) top = std::max(top, e[i][j] = exponent_of(m.a[i][j], NONE));
        s.row[i] = top == NONE ? 0 : top;  // 0 for a zero row
    }
    int lowest = 0;
    for (size_t j = 0; j < N; ++j) {
        int top = NONE;
        for (size_t i = 0; i < N; ++i) top = std::max(top, e[i][j] - s.row[i]);
        s.col[j] = top < NONE / 2 ? 0 : top;  // 0 for a zero column
        for (size_t i = 0; i < N; ++i)
            if (e[i][j] != NONE) lowest = std::min(lowest, e[i][j] - s.row[i] - s.col[j]);
    }
    if (lowest < -UNIT_SPAN) return {Reach::Carried};
    return s;
}

template <size_t N>
[[gnu::always_inline]] inline Span span_of(const Small<double>& m) {
    uint64_t largest = 0, smallest = ~uint64_t(0);  // of the nonzero magnitudes: zeros wrap to the top
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) {
            uint64_t bits = magnitude_bits(m.a[i][j]);
            largest = std::max(largest, bits);
            smallest = std::min(smallest, bits - 1);
        }
    if (largest >= NON_FINITE_BITS) return {Reach::NonFinite};
    const int low = int((smallest + 1) >> 52), high = int(largest >> 52);  // biased exponents
    if (largest != 0 && (low == 0 || high - low > UNIT_SPAN)) return balanced<N>(m);
    const int e = unit_scale_exponent(largest);
    return {Reach::Unit, true, std::abs(e) <= UNSCALED_REACH ? 0 : e};  // near unit scale: as it is
}
inline Span span_of(const Small<double>& m) { return m.n == 3 ? span_of<3>(m) : span_of<2>(m); }

void to_scaled(const Small<double>& m, Scaled (&out)[3][3]) {
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) out[i][j] = scaled(m.a[i][j]);
}

// The matrix b of a unit-scale span, in place (exact: its entries are normal); where it is
// scaled at all, out of line.
template <size_t N>
[[gnu::noinline]] void scaled_whole(Small<double>& m, int e) {
    scale_down<N>(m, e);
}
template <size_t N>
[[gnu::noinline]] void scaled_each(Small<double>& m, const Span& span) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) m.a[i][j] = times_power_of_two(m.a[i][j], -(span.row[i] + span.col[j]));
}
template <size_t N>
[[gnu::always_inline]] inline void scale_to(Small<double>& m, const Span& span) {
    if (!span.whole) scaled_each<N>(m, span);
    else if (span.e != 0) scaled_whole<N>(m, span.e);  // else taken as it is
}

// Runs f(arithmetic, b) on the matrix b of the span of a real matrix of finite entries, in
// the arithmetic its span needs (b's entries in that arithmetic's form), in the copy compiled
// for the CPU's level, which has the fused multiply-add as an instruction. m holds b as
// doubles while f runs.
template <size_t N, class F>
void in_arithmetic(Small<double>& m, const Span& span, F&& f) {
    if (span.reach == Reach::Unit) {
        scale_to<N>(m, span);
        at_scalar_cpu_level([&] { f(UnitArithmetic{}, m.a); });
        return;
    }
    Scaled x[3][3];
    to_scaled(m, x);
    at_scalar_cpu_level([&] { f(ScaledArithmetic{}, x); });
}

// The same, inline: for the determinant, whose call is short enough that the call into it
// counts (the compiler keeps in_arithmetic out of line for the inverse and the solver, whose
// calls were measured faster so).
template <size_t N, class F>
[[gnu::always_inline]] inline void in_arithmetic_inline(Small<double>& m, const Span& span, F&& f) {
    if (span.reach == Reach::Unit) {
        scale_to<N>(m, span);
        at_scalar_cpu_level([&] { f(UnitArithmetic{}, m.a); });
        return;
    }
    Scaled x[3][3];
    to_scaled(m, x);
    at_scalar_cpu_level([&] { f(ScaledArithmetic{}, x); });
}

// f(adjugate) on the adjugate of b, of an N x N matrix, as in_arithmetic runs it.
template <size_t N, class F>
void with_adjugate(Small<double>& m, const Span& span, F&& f) {
    in_arithmetic<N>(m, span, [&](auto arithmetic, const auto& b) {
        using Ar = decltype(arithmetic);
        f(adjugate<Ar, N>(b, m.a));
    });
}

// f(adjugate, sizes) as with_adjugate, with the unit-scale cofactors' sizes (CofactorSizes; not
// written for the carried arithmetic, whose bounds need none).
template <size_t N, class F>
void with_sized_adjugate(Small<double>& m, const Span& span, F&& f) {
    in_arithmetic<N>(m, span, [&](auto arithmetic, const auto& b) {
        using Ar = decltype(arithmetic);
        CofactorSizes<N> sizes;
        f(adjugate<Ar, N>(b, m.a, &sizes), sizes);
    });
}

// f.template operator()<N>() for a matrix of n = N rows, 2 or 3: the formulas compiled for
// each size, without a test of it at each step.
template <class F>
decltype(auto) by_size(size_t n, F&& f) {
    if (n == 3) return f.template operator()<3>();
    return f.template operator()<2>();
}

template <class R>
using ArithmeticOf = typename std::decay_t<R>::Arithmetic;

// The cofactor of entry (r, s) of a 3x3 matrix again, as an accurate difference of its exact
// products (within 3·2^-106 of itself, UnitArithmetic::det2), its terms as the adjugate takes them:
// a[r+1][s+1]·a[r+2][s+2] − a[r+2][s+1]·a[r+1][s+2], indices modulo 3. For a cofactor that
// cancels too far for its plain sum's bound to settle a quotient of it.
inline DD accurate_cofactor(const double (&a)[3][3], size_t r, size_t s) {
    const size_t r1 = (r + 1) % 3, r2 = (r + 2) % 3, s1 = (s + 1) % 3, s2 = (s + 2) % 3;
    return UnitArithmetic::det2(a[r1][s1], a[r2][s2], a[r2][s1], a[r1][s2]);
}

// Σ_j |t_j| / |s| for carried values, from their high parts (within 2^-52 of each value:
// (1 + 2^-50) covers it), an infinity where the sum cancels beyond the range's reach.
template <size_t N>
double ratio_to(const Scaled (&t)[N], const Scaled& s) {
    const double inverse = 1.0 / std::fabs(s.m.hi);
    double ratio = 0.0;
    for (const Scaled& x : t)
        if (x.m.hi != 0.0) ratio += times_power_of_two(std::fabs(x.m.hi) * inverse, std::clamp(x.e - s.e, -2100, 2100));
    return ratio * (1.0 + 0x1p-50);
}

// Which of the unit-scale entries q_ij = c_ji / det that inverse_entries left open are left so
// each by itself (hi, lo: q before its rounding), out of line: rare. A 3x3 one whose cofactor's
// plain sum or the determinant's leaves it open is taken again from the accurate cofactor and
// the exact determinant. The divisor and the bounds are formed again as the caller formed them
// (the same operations on the same values: the same bits), which keeps the common call free of
// what only this step reads; of the adjugate it reads the determinant alone (det, and its
// rounding det_reach), so that the common call need not keep the cofactors in memory. A zero
// cofactor is told by its quotient's high part: a product of it and 1/det, exact for a zero
// and normal for any other (inverse_entries). size holds the cofactors' sizes P of a 3x3 matrix; a 2x2 one's
// cofactors are its entries, exact, whose quotients need no bound for them.
template <size_t N, class Exponent>
[[gnu::noinline, gnu::cold]] uint32_t open_entries(DD det, double det_reach, const double (&b)[3][3], const double* size,
                                                   Exponent exponent, const double* hi, const double* lo, double* out) {
    using Ar = UnitArithmetic;
    const Ar::Divisor d = Ar::divisor(det);
    const double rel = det_reach + QUOTIENT_ROUNDING, per_size = COFACTOR_ROUNDING * std::fabs(d.r.hi);
    // the divisor again from the exact determinant where the expansion's bound was wide, once
    std::optional<Ar::Divisor> exact_d;
    double exact_rel = rel;
    uint32_t unsettled = 0;
    for (size_t k = 0; k < N * N; ++k) {
        const size_t i = k / N, j = k % N;
        const double cofactor_reach = N == 3 ? per_size * size[k] : 0.0;
        if (hi[k] == 0.0 || rounds_alike({hi[k], lo[k]}, exponent(i, j), out[k], rel * std::fabs(hi[k]) + cofactor_reach))
            continue;
        if constexpr (N == 3) {
            if (!exact_d) {
                if (det_reach <= DETERMINANT_ROUNDING) {
                    exact_d = d;
                } else {
                    exact_d = Ar::divisor(Ar::normal_form(Ar::from_exact(exact_det3(b))));
                    exact_rel = DETERMINANT_ROUNDING + QUOTIENT_ROUNDING;
                }
            }
            const DD c = accurate_cofactor(b, j, i), q = Ar::unrounded_quotient(c, *exact_d);
            const double v = Ar::rounded_quotient(c, *exact_d, q, exponent(i, j));
            if (rounds_alike(q, exponent(i, j), v, (exact_rel + ACCURATE_COFACTOR_ROUNDING) * std::fabs(q.hi))) {
                out[k] = v;
                continue;
            }
        }
        unsettled |= uint32_t(1) << k;
    }
    return unsettled;
}

// The exponent of every entry of the inverse of a matrix taken as it is: 0, known when compiled.
struct AsItIs {
    constexpr int operator()(size_t, size_t) const { return 0; }
};

// Each entry q_ij = c_ji / det of the inverse rounded into out. Returns the entries that their
// bounds did not settle, bit i·N + j; at unit scale all are tested at once, and only where that
// leaves one open each by itself. A zero cofactor is exactly zero in both arithmetics (a
// difference of exact products, or an accurate one), and its quotient the closed form's zero.
// size: the unit-scale cofactors' sizes P (CofactorSizes::p) of a 3x3 matrix, else unread.
template <class Ar, size_t N>
[[gnu::always_inline]] inline uint32_t inverse_entries(const Adjugate<Ar, N>& r, const double* size,
                                                       const Span& span, const double (&b)[3][3], double* out) {
    constexpr bool unit = std::is_same_v<Ar, UnitArithmetic>;
    constexpr size_t V = (N * N + 3) / 4;
    const typename Ar::Divisor d = Ar::divisor(r.det);
    const double rel = r.det_reach + QUOTIENT_ROUNDING;
    auto entries = [&](auto exponent) __attribute__((always_inline)) -> uint32_t {
        if constexpr (unit) {
            const QuotientReach reach = quotient_reach(rel, d.r.hi, N == 3);
            // Taken as it is, every quotient of a nonzero cofactor is a normal double (and the
            // quotient of a zero one a zero of its sign): the entries lie in
            // [2^-(UNIT_SPAN + UNSCALED_REACH), 2^(UNSCALED_REACH + 1)), each a multiple of
            // 2^-316, so a nonzero cofactor (an entry, or a difference of products of two, a
            // multiple of 2^-632) lies in [2^-632, 2^19], and the determinant in [2^-948, 2^30]
            // (UNIT_SPAN): the quotient in [2^-662, 2^967], and so is its rounding.
            constexpr bool normal = std::is_same_v<decltype(exponent), AsItIs>;
            double hi[4 * V], lo[4 * V], v[4 * V];
            for (size_t k = N * N; k < 4 * V; ++k) hi[k] = v[k] = 1.0, lo[k] = 0.0;
#pragma GCC unroll 3
            for (size_t i = 0; i < N; ++i)
#pragma GCC unroll 3
                for (size_t j = 0; j < N; ++j) {
                    const DD q = Ar::unrounded_quotient(r.c[j][i], d);
                    hi[i * N + j] = q.hi, lo[i * N + j] = q.lo;
                    if constexpr (normal) out[i * N + j] = v[i * N + j] = Ar::rounded_normal(q);
                    else out[i * N + j] = v[i * N + j] = Ar::rounded_quotient(r.c[j][i], d, q, exponent(i, j));
                }
            if (all_quotients_round_alike<V, normal, N == 3>(hi, lo, v, reach.per_value, reach.per_size, size)) return 0;
            return open_entries<N>(r.det, r.det_reach, b, size, exponent, hi, lo, out);
        } else {  // each by itself: the carried arithmetic's values are far apart in scale
            uint32_t unsettled = 0;
            for (size_t i = 0; i < N; ++i)
                for (size_t j = 0; j < N; ++j) {
                    const Scaled q = Ar::unrounded_quotient(r.c[j][i], d);
                    const double v = out[i * N + j] = Ar::rounded_quotient(r.c[j][i], d, q, exponent(i, j));
                    const bool settled = Ar::is_zero(r.c[j][i]) || rounds_alike(q.m, Ar::scale(q, exponent(i, j)), v, rel * std::fabs(q.m.hi));
                    unsettled |= uint32_t(!settled) << (i * N + j);
                }
            return unsettled;
        }
    };
    // one power of two for every entry where the matrix was scaled as a whole, none where a 3x3
    // one is taken as it is (for a 2x2 one, fewer instructions but measured slower than the
    // common path: it keeps that)
    if (span.whole) {
        if (N == 3 && span.e == 0) return entries(AsItIs{});
        return entries([k = -span.e](size_t, size_t) { return k; });
    }
    return entries([&span](size_t i, size_t j) { return span.inverse_exponent(i, j); });
}

// The entries of the inverse of a (finite, not singular) that their bounds did not settle, each
// the exact quotient rounded once. Out of line: rare.
[[gnu::noinline, gnu::cold]] void settle_inverse(const Array& a, uint32_t unsettled, double* out) {
    const Small<double> m = load(a);
    const int n = int(m.n);
    const ExactSystem exact(m.a, n);
    for (int k = 0; k < n * n; ++k)
        if (unsettled >> k & 1) out[k] = exact.inverse_entry(k / n, k % n);
}

// The real inverse of a loaded matrix into out (row-major, n·n values); "Singular matrix" where
// its determinant is zero. Returns the entries left for settle_inverse (inverse_entries).
uint32_t real_inverse(Small<double>& m, double* out) {
    const size_t n = m.n;
    const Span span = span_of(m);
    if (span.reach == Reach::NonFinite) {
        double d = n == 2 ? det2(m.a) : det3(m.a);
        if (d == 0.0) throw_value_error("Singular matrix");
        double inv[3][3];
        inverse_from(m.a, n, 1.0 / d, inv);
        for (size_t i = 0; i < n; ++i) std::copy(inv[i], inv[i] + n, out + i * n);
        return 0;
    }
    bool singular = false;
    uint32_t unsettled = 0;
    auto take = [&](const auto& r, const double* size) {
        singular = ArithmeticOf<decltype(r)>::is_zero(r.det);
        if (!singular) unsettled = inverse_entries(r, size, span, m.a, out);
    };
    if (n == 3) with_sized_adjugate<3>(m, span, [&](const auto& r, const CofactorSizes<3>& sizes) { take(r, sizes.p); });
    else with_adjugate<2>(m, span, [&](const auto& r) { take(r, nullptr); });  // exact cofactors: no sizes
    if (singular) throw_value_error("Singular matrix");
    return unsettled;
}

// The sign and the zero of a value of the closed form D2 or D3 taken exactly, where its
// entries are given: a zero (and then its sign) or a nonzero value of known sign.
struct ExactSign {
    bool zero, negative;
};
inline double lead_of(double x) { return x; }
inline double lead_of(const Scaled& x) { return x.m.hi; }

// The zero that the closed form gives the determinant of a singular matrix (b in the
// arithmetic's form, a power-of-two scaling of it, which keeps every sign and zero) where each
// of its operations is exact: a product of a zero is a zero of the factors' signs, a
// difference of nonzero values that cancel +0.0, and of two zeros −0.0 only for −0.0 − +0.0,
// a sum of two zeros −0.0 only where both are. The difference of products is tested for zero
// in the arithmetic, whose cofactors are zero exactly where they are.
template <class Ar, size_t N, class E>
double determinant_zero(const E (&b)[3][3]) {
    auto negative = [](const E& x) { return std::signbit(lead_of(x)); };
    auto zero = [](const E& x) { return lead_of(x) == 0.0; };
    auto difference = [&](const E& x, const E& y, const E& z, const E& w) -> ExactSign {  // x·y − z·w
        if ((zero(x) || zero(y)) && (zero(z) || zero(w)))
            return {true, negative(x) != negative(y) && negative(z) == negative(w)};
        const auto d = Ar::cross(x, y, z, w);
        return {Ar::is_zero(d), !Ar::is_zero(d) && std::signbit(Ar::lead(d))};
    };
    auto times = [&](ExactSign d, const E& x) -> ExactSign { return {d.zero || zero(x), d.negative != negative(x)}; };
    if constexpr (N == 2) {
        return difference(b[0][0], b[1][1], b[0][1], b[1][0]).negative ? -0.0 : 0.0;
    } else {
        // ((b11·b22 − b21·b12)·b00 − (b22·b10 − b12·b20)·b01) + (b21·b10 − b11·b20)·b02 = 0
        const ExactSign t2 = times(difference(b[2][1], b[1][0], b[1][1], b[2][0]), b[0][2]);
        if (!t2.zero) return 0.0;  // the first two terms' nonzero difference cancels it
        const ExactSign t0 = times(difference(b[1][1], b[2][2], b[2][1], b[1][2]), b[0][0]),
                        t1 = times(difference(b[2][2], b[1][0], b[1][2], b[2][0]), b[0][1]);
        const bool first_negative = t0.zero && t1.zero && t0.negative && !t1.negative;
        return first_negative && t2.negative ? -0.0 : 0.0;
    }
}

// The determinant of a finite, not singular, matrix rounded once. Out of line: rare.
[[gnu::noinline, gnu::cold]] double exact_det(const Array& a) {
    const Small<double> m = load(a);
    const ExactDeterminant d = exact_determinant(m.a, int(m.n));
    return nearest_double(d.value, d.exponent);
}

}  // namespace

// ---- determinant and inverse -------------------------------------------------------------

double det(const Array& a) {
    check_small_square(a, "det");
    Small<double> m = load(a);
    const size_t n = m.n;
    const Span span = span_of(m);
    if (span.reach == Reach::NonFinite) return n == 2 ? det2(m.a) : det3(m.a);  // which carries them through
    double d = 0.0;
    bool settled = true;
    by_size(n, [&]<size_t N>() {
        in_arithmetic_inline<N>(m, span, [&](auto arithmetic, const auto& b) {
            using Ar = decltype(arithmetic);
            const auto x = determinant<Ar, N>(b, m.a);
            if (Ar::is_zero(x.det)) {  // a singular matrix
                d = determinant_zero<Ar, N>(b);
                return;
            }
            const DD v = Ar::mantissa(x.det);
            if constexpr (std::is_same_v<Ar, UnitArithmetic>) {
                // taken as it is, a determinant that is not zero lies in [2^-948, 2^30] (UNIT_SPAN):
                // a normal double, as its rounding is
                if (span.whole && span.e == 0) {
                    d = Ar::rounded_normal(v);
                    settled = rounds_alike_normal(v, x.reach * std::fabs(v.hi));
                    return;
                }
            }
            d = Ar::rounded(x.det, span.det_exponent(N));
            settled = rounds_alike(v, Ar::scale(x.det, span.det_exponent(N)), d, x.reach * std::fabs(v.hi));
        });
    });
    if (!settled) return exact_det(a);  // a near tie, or beyond the normal range
    return d;
}

Array small_inverse(const Array& a) {
    check_small_square(a, "inv");
    Small<double> m = load(a);
    const size_t n = m.n;
    Array out = Array::uninitialized(Shape{n, n});
    if (const uint32_t unsettled = real_inverse(m, out.origin())) settle_inverse(a, unsettled, out.origin());
    return out;
}

// ---- negative powers -----------------------------------------------------------------------

namespace {

// An N x N matrix, row by row.
template <class T, size_t N>
using Square = std::array<T, N * N>;

// The square of entries f(i, j), each written once, as its initialiser, in the order of the
// rows: declared and then filled, an array of double-doubles is cleared first at every call.
template <size_t N, class F>
auto square_of(F&& f) {
    return [&]<size_t... K>(std::index_sequence<K...>) {
        return Square<decltype(f(size_t(0), size_t(0))), N>{f(K / N, K % N)...};
    }(std::make_index_sequence<N * N>{});
}

// Entry (i, j) of x·y for n x n matrices of double-doubles, x's row multiplied by `scale`:
// each product exact in its high part, those summed without error, everything else summed
// plainly (beyond the range, the high parts' sum alone, an infinity or NaN as in doubles). The small terms of x_ik·y_kj are summed in an order that gives y_kj·x_ik the same
// bits, so products that cancel exactly in doubles (x·y − y·x) cancel exactly here too.
template <size_t N>
DD dd_entry(const Square<DD, N>& x, const Square<DD, N>& y, size_t i, size_t j, double scale) {
    auto term = [&](size_t k) {
        DD u{x[i * N + k].hi * scale, x[i * N + k].lo * scale}, v = y[k * N + j];
        DD t = two_prod(u.hi, v.hi);
        return DD{t.hi, (u.hi * v.lo + u.lo * v.hi) + t.lo};
    };
    DD s = term(0);
    for (size_t k = 1; k < N; ++k) {
        DD t = term(k), u = two_sum(s.hi, t.hi);
        s = {u.hi, s.lo + (t.lo + u.lo)};
    }
    DD r = two_sum(s.hi, s.lo);
    return std::isfinite(r.hi) ? r : DD{s.hi, 0.0};  // beyond the range: the sum in doubles
}

// A sum whose products leave the range is taken again with its largest product brought to
// 2^RESCALED_TOP, where they are all doubles (those far below it, beneath its rounding, may be
// lost), and scaled back: an infinity of the right sign, or the finite value they cancel to.
constexpr int RESCALED_TOP = 900;

// Entry (i, j) of x·y; one that is an infinity or NaN however summed keeps its high part alone.
template <size_t N>
DD product_entry(const Square<DD, N>& x, const Square<DD, N>& y, size_t i, size_t j) {
    DD v = dd_entry<N>(x, y, i, j, 1.0);
    if (!std::isfinite(v.hi)) {
        int top = RESCALED_TOP;  // the largest product's exponent
        for (size_t k = 0; k < N; ++k) {
            const double xik = x[i * N + k].hi, ykj = y[k * N + j].hi;
            if (xik != 0.0 && ykj != 0.0) top = std::max(top, exponent_of(xik, INT_MIN) + exponent_of(ykj, INT_MIN));
        }
        // below zero where the operands are finite (a power of two that is a double)
        const int shift = std::max(RESCALED_TOP - top, -1022);
        DD w = dd_entry<N>(x, y, i, j, shift < 0 ? times_power_of_two(1.0, shift) : 1.0);
        if (std::isfinite(w.hi) && shift < 0) v = {times_power_of_two(w.hi, -shift), times_power_of_two(w.lo, -shift)};
    }
    return std::isfinite(v.hi) ? v : DD{v.hi, 0.0};
}

// Entry (i, j) of x·y carried with exponents of their own, which no product leaves; a long
// power's exponents saturate far beyond the range, where they round to a zero or an infinity
// all the same.
template <size_t N>
Scaled product_entry(const Square<Scaled, N>& x, const Square<Scaled, N>& y, size_t i, size_t j) {
    Scaled s = x[i * N] * y[j];
    for (size_t k = 1; k < N; ++k) s = s + x[i * N + k] * y[k * N + j];
    return saturated(normalised(s.m, s.e));
}

// A value that did not lose or meet terms beyond the range (a zero may have, where its exact
// value is not zero).
inline bool in_normal_range(double v) { return std::fabs(v) >= 0x1p-1022 && std::fabs(v) <= DBL_MAX; }

using Lanes = double __attribute__((vector_size(32)));

// The power's entries rounded into o (a zero +0.0), two at a time: whether one left the
// normal range (a nonzero below it, an infinity, a NaN), and the largest magnitude, which
// only counts where none did (no NaN then, so the order of the maxima is immaterial).
template <size_t N>
[[gnu::always_inline]] inline bool round_power_into(const Square<DD, N>& p, double* o, double& largest) {
    using Pair = double __attribute__((vector_size(16)));
    using Mask = long long __attribute__((vector_size(16)));
    constexpr size_t FULL = N * N / 2 * 2;
    Pair top = {};
    Mask out = {};
    for (size_t i = 0; i < FULL; i += 2) {
        const Pair hi = {p[i].hi, p[i + 1].hi}, lo = {p[i].lo, p[i + 1].lo};
        const Pair v = (hi + lo) + 0.0;
        const Pair x = std::bit_cast<Pair>(std::bit_cast<Mask>(v) & 0x7fffffffffffffffLL);
        out |= ~((x == 0.0) | ((x >= 0x1p-1022) & (x <= DBL_MAX)));
        top = x > top ? x : top;
        std::memcpy(o + i, &v, sizeof v);
    }
    bool left = (out[0] | out[1]) != 0;
    largest = std::max(top[0], top[1]);
    for (size_t i = FULL; i < N * N; ++i) {
        o[i] = (p[i].hi + p[i].lo) + 0.0;
        left |= o[i] != 0.0 && !in_normal_range(o[i]);
        largest = std::max(largest, std::fabs(o[i]));
    }
    return left;
}

// Two values of one power, the first in double-doubles, the second with exponents carried:
// each within a few 2^-104 of its terms, so further apart than 2^-50 of the second, or of
// differing finiteness, the first lost terms.
inline bool differs_beyond_rounding(double dd, double carried) {
    if (!std::isfinite(dd) || !std::isfinite(carried)) return !(dd == carried);
    return std::fabs(dd - carried) > 0x1p-50 * std::fabs(carried);
}

// x^k (k >= 1) by k − 1 products with x on the right, each row of the power replaced by that
// of the product as soon as it is formed (it is all that row of the product reads of the
// power); a signal ends a long power between two pieces of steps.
// `before_product(p)` sees the power p before each product.
struct NoWatch {
    template <class P>
    void operator()(const P&) const {}
};
// AT_LEVEL where the caller already runs at the scalar CPU level (in in_arithmetic's f):
// the pieces run in its code, without asking the level again.
template <size_t N, bool AT_LEVEL = false, class T, class Watch = NoWatch>
Square<T, N> repeated_product(const Square<T, N>& x, uint32_t k, Watch&& before_product = {}) {
    Square<T, N> p = x;
    // made after the first piece, where a second follows: a power of one piece (every ordinary
    // one) never checks, and its pieces post nothing a check of its own would answer for
    std::optional<InterruptCheck> interrupt;
    for (uint32_t done = 1; done < k;) {
        const uint32_t steps = std::min<uint32_t>(k - done, 1024);
        const auto piece = [&] {
            for (uint32_t s = 0; s < steps; ++s) {
                before_product(p);
                for (size_t i = 0; i < N; ++i) {
                    T row[N];
                    for (size_t j = 0; j < N; ++j) row[j] = product_entry<N>(p, x, i, j);
                    std::copy(row, row + N, &p[i * N]);
                }
            }
        };
        if constexpr (AT_LEVEL)
            piece();
        else
            at_scalar_cpu_level(piece);
        done += steps;
        if (done < k) {
            if (!interrupt) interrupt.emplace();
            interrupt->check();
        }
    }
    return p;
}

// ---- how far the double-double power may lie from the exact one

// Let X be the exact inverse, D the exact determinant and D̃ the computed one, s = D/D̃, and Q
// the inverse formed (each entry a cofactor c̃ over D̃). Then |Q − sX| <= E entrywise, with
// E_ij = QUOTIENT_ROUNDING·|Q_ij| + COFACTOR_ROUNDING·P_ji·|1/D̃|·2^k_ij (the cofactor's own
// rounding, as inverse_entries bounds it, P its products' magnitudes, 2^k_ij the span's power of
// two): the determinant's rounding is left out, as it scales every entry alike.
// The power P_m = fl(P_{m-1}·Q) then keeps within G_m of (sX)^m, where G_1 = E and
//   G_{m+1} = |P_m|·W + G_m·V,  W = δ|Q| + E,  V = |Q| + E >= |sX|,
// since P_{m+1} − (sX)^{m+1} = (fl(P_m·Q) − P_m·Q) + P_m·(Q − sX) + (P_m − (sX)^m)·sX and a
// product of double-doubles is within δ = PRODUCT_ROUNDING·|x|·|y| of the exact product of the
// two (exact high products, their low parts and the sums' roundings summed plainly, a few
// 2^-106 of the terms). |P_m| <= |hi|·(1 + 2^-52), and each bound's own roundings (a dozen, 2^-53
// each) are carried up by BOUND_MARGIN; terms that fall below the normal range (in the power or
// in the bound) lose at most a few 2^-1075 each, which the BOUND_FLOOR added to every entry at
// every step covers, and which keeps the bound's operands normal.
// Finally |P − X^k| <= G_k + |1 − s^-k|·|(sX)^k| <= G_k + κ·(|P| + G_k), κ = 2kθ for θ the
// determinant's relative rounding while kθ <= 1/2 ((1 − θ)^-k − 1 <= kθ/(1 − kθ)).
// An entry rounded from p within e of its exact x lies within half an ulp of x plus 2e of it
// (rounding x itself is no nearer p), within an ulp of the largest exact entry M where
// e <= ulp(M)/4; ulp(M) > 2^-53·M for a normal M, and e <= 2^-56·max|P| gives M >=
// max|P|·(1 − 2^-56), so e < 2^-55·M. max|P| below 2^1023 keeps every exact entry short of the
// overflow threshold, and the floor keeps it above the normal range's bottom.
constexpr double PRODUCT_ROUNDING = 0x1p-100;
constexpr double BOUND_MARGIN = 1.0 + 0x1p-40;
constexpr double BOUND_FLOOR = 0x1p-1020;
constexpr double HIGH_PART_MARGIN = 1.0 + 0x1p-50;  // |hi + lo| <= |hi|·(1 + 2^-52)

template <size_t N>
struct PowerBound {
    Lanes w[N], v[N], g[N];  // rows; lanes past N hold zeros

    // after the power p = P_m, G_m becomes G_{m+1}
    [[gnu::always_inline]] void operator()(const Square<DD, N>& p) {
        Lanes next[N];
#pragma GCC unroll 3
        for (size_t i = 0; i < N; ++i) {
            Lanes s = std::fabs(p[i * N].hi) * w[0] + g[i][0] * v[0];
#pragma GCC unroll 3
            for (size_t k = 1; k < N; ++k) s = s + (std::fabs(p[i * N + k].hi) * w[k] + g[i][k] * v[k]);
            next[i] = s * BOUND_MARGIN + BOUND_FLOOR;
        }
        std::copy(next, next + N, g);
    }
};

// P = |a·b| + |c·d| of each cofactor a·b − c·d of the matrix the unit-scale arithmetic runs on
// (for N = 2 the entry the cofactor is): p[i][j] of the cofactor of entry (i, j). The same sums
// as the adjugate's CofactorSizes, formed again here: only the power's out-of-line bound needs
// them, so the power's common call takes the adjugate without them.
template <size_t N>
[[gnu::always_inline]] inline void cofactor_sizes(const double (&b)[3][3], double (&p)[N][N]) {
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) {
            if constexpr (N == 2) {
                p[i][j] = std::fabs(b[1 - i][1 - j]);
            } else {
                const size_t r0 = i == 0 ? 1 : 0, r1 = i == 2 ? 1 : 2, s0 = j == 0 ? 1 : 0, s1 = j == 2 ? 1 : 2;
                p[i][j] = std::fabs(b[r0][s0] * b[r1][s1]) + std::fabs(b[r0][s1] * b[r1][s0]);
            }
        }
}

// Whether the rounded power of the unit-scale arithmetic's inverse q (the span's powers of two
// applied) is within an ulp of the largest exact entry, by the bound above; b the matrix the
// arithmetic ran on. p is the power, its bound's G in `bound` after the power's products ran.
template <size_t N>
[[gnu::always_inline]] inline PowerBound<N> power_bound(const Square<DD, N>& q, const double (&b)[3][3],
                                                        const DD (&c)[N][N], double reciprocal, const Span& span,
                                                        bool& open) {
    double size[N][N];
    cofactor_sizes<N>(b, size);
    // 2^k_ij = 2^-col_i·2^-row_j (2^-e for the whole matrix), each a normal double
    double row_scale[N], col_scale[N];
    for (size_t i = 0; i < N; ++i) {
        const int r = span.row_exponent(i), c = span.col_exponent(i);
        open |= std::abs(r) > 1000 || std::abs(c) > 1000;
        row_scale[i] = times_power_of_two(1.0, -std::clamp(r, -1000, 1000));
        col_scale[i] = times_power_of_two(1.0, -std::clamp(c, -1000, 1000));
    }
    const double per_size = COFACTOR_ROUNDING * std::fabs(reciprocal) * HIGH_PART_MARGIN;
    PowerBound<N> r;
    for (size_t i = 0; i < N; ++i) {
        r.w[i] = r.v[i] = r.g[i] = Lanes{};
        for (size_t j = 0; j < N; ++j) {
            const double qij = std::fabs(q[i * N + j].hi) * HIGH_PART_MARGIN;
            // the cofactor's rounding: below CANCEL_LIMIT·|c| too (UNIT_INVERSE_ROUNDING)
            const double sz = std::min(size[j][i], CANCEL_LIMIT * (1.0 + 0x1p-8) * std::fabs(c[j][i].hi));
            const double e = (QUOTIENT_ROUNDING * qij + per_size * sz * col_scale[i] * row_scale[j]) * BOUND_MARGIN + BOUND_FLOOR;
            r.g[i][j] = e;
            r.w[i][j] = PRODUCT_ROUNDING * qij + e;
            r.v[i][j] = qij + e;
        }
    }
    return r;
}

// The largest G_k an entry may have: G_ij·(1 + κ) + κ·max|P| <= 2^-56·max|P|, max|P| read from
// top, the largest rounded entry (within 2^-53 of it); det_reach the determinant's relative
// rounding. Negative (or NaN) where nothing can be shown.
inline double power_bound_limit(double top, uint32_t k, double det_reach) {
    const double theta = det_reach * BOUND_MARGIN;
    if (!(double(k) * theta <= 0.5) || !(top < 0x1p1023)) return -1.0;
    const double kappa = 2.0 * double(k) * theta * BOUND_MARGIN;
    return (0x1p-56 * (1.0 - 0x1p-50) - kappa) * top / ((1.0 + kappa) * BOUND_MARGIN);
}

inline double power_of_two_of(int e) { return std::bit_cast<double>(uint64_t(1023 + e) << 52); }  // |e| <= 1022

// The same bound by norms, first: ‖·‖ the largest row sum, which bounds every entry and is
// consistent with products. The span's matrix b has its largest entry b_top below 2 where
// divided by 2^e, below 2^(UNSCALED_REACH + 1) where taken as it is (e = 0), or read from b where
// that bound is too wide: each P is at most twice its square, P_top. With a = ‖|Q|‖ and e0 = COFACTOR_ROUNDING·P_top·|1/D̃|·2^-e,
// ‖E‖ <= QUOTIENT_ROUNDING·a + N·e0 =: ε, ‖V‖ <= a + ε =: v and ‖W‖ <= δa + ε =: w;
// ‖P_m‖ <= a·(a(1 + δ))^(m-1) <= (v(1 + δ))^(m-1)·v, and by induction
// ‖G_m‖ <= m·(v(1 + δ))^(m-1)·w. A few dozen operations, where the entrywise bound takes a
// few hundred; it holds for the common matrix, whose inverse's entries are of one size.
// The determinant's relative rounding at unit scale is at most SETTLED_WITHIN (an expansion is
// taken only within it, else the exact determinant's 2^-104 is), carried up by BOUND_MARGIN for
// the rounding of its own quotient.
constexpr double UNIT_DET_REACH = SETTLED_WITHIN * BOUND_MARGIN;
constexpr double UNSCALED_TOP = 0x1p1 * (1 << UNSCALED_REACH);
// The largest magnitude of b's entries. Out of line: only where the bound above is too wide.
template <size_t N>
[[gnu::noinline]] double largest_entry(const double (&b)[3][3]) {
    double top = 0.0;
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) top = std::max(top, std::fabs(b[i][j]));
    return top;
}
// The same for a 3x3 b in line (its entries are finite: the order of the maxima is
// immaterial), each entry read alone: b was just written entry by entry, and a wider read of
// it would wait for those writes. Taken before the bound's first try wherever the matrix is
// taken as it is: the bound is monotone in b_top, so that b's own largest entry shows every
// power the 2^(UNSCALED_REACH + 1) above shows, and more (a 3x3 cofactor's products are of
// b_top's square).
[[gnu::always_inline]] inline double largest_entry3(const double (&b)[3][3]) {
    const auto m = [](double x, double y) { return std::max(std::fabs(x), std::fabs(y)); };
    return std::max(std::max(std::max(m(b[0][0], b[0][1]), m(b[0][2], b[1][0])), std::max(m(b[1][1], b[1][2]), m(b[2][0], b[2][1]))),
                    std::fabs(b[2][2]));
}
// The norms' bound split in two: need = the side that holds without the power, so that
// the bound holds where need <= room·max|P| and max|P| < 2^1023 (room of power_bound_room),
// computed before the power's products (nothing of it stays live across them).
template <size_t N>
[[gnu::always_inline]] inline double power_norms_need(const Square<DD, N>& q, double reciprocal, int e, double b_top, uint32_t k) {
    double a = 0.0;
    for (size_t i = 0; i < N; ++i) {
        double s = std::fabs(q[i * N].hi);
        for (size_t j = 1; j < N; ++j) s += std::fabs(q[i * N + j].hi);
        a = std::max(a, s);
    }
    a *= HIGH_PART_MARGIN * BOUND_MARGIN;
    double size_top = N == 3 ? 2.0 * b_top * b_top * HIGH_PART_MARGIN : b_top;  // the square rounded up
    if (e != 0) size_top *= power_of_two_of(-e);  // |e| <= 1000
    const double e0 = COFACTOR_ROUNDING * HIGH_PART_MARGIN * size_top * std::fabs(reciprocal);
    if (k == 2) {
        // g = 2·w·v·(1 + δ) with ε = QUOTIENT_ROUNDING·a + N·e0: w <= (δ + QUOTIENT_ROUNDING)·a + N·e0
        // and v <= a + N·e0 + QUOTIENT_ROUNDING·a, the factors 1 + 2^-99 and the margins taken
        // into the constant: 2·(1 + 2^-98)·(1 + 2^-40)^6 <= 2·(1 + 2^-37), and the room
        // (2^-56·(1 − 2^-50) − κ)/(1 + κ) for κ = 4·UNIT_DET_REACH·(1 + 2^-40) <= 2^-57.99 is at
        // least 2^-56·0.749; so g <= 2^-56·0.749·largest where x·y <= 0x1.7p-58·largest
        // (0x1.7p-58 = 0.71875·2^-57, below 0.749·2^-57/(1 + 2^-37) with rounding to spare).
        const double t = (double(N) * BOUND_MARGIN) * e0 + BOUND_FLOOR;
        const double x = a + t, y = (PRODUCT_ROUNDING + QUOTIENT_ROUNDING) * a + t;
        return x * y;
    }
    const double eps = (QUOTIENT_ROUNDING * a + double(N) * e0) * BOUND_MARGIN + BOUND_FLOOR;
    const double v = (a + eps) * BOUND_MARGIN, w = (PRODUCT_ROUNDING * a + eps) * BOUND_MARGIN;
    const double growth = v * (1.0 + PRODUCT_ROUNDING) * BOUND_MARGIN;
    double g = double(k) * w * BOUND_MARGIN;
    double x = growth, f = 1.0;  // growth^(k-1) by squaring, each step carried up
    for (uint32_t m = k - 1; m != 0; m >>= 1, x *= x * BOUND_MARGIN)
        if (m & 1) f *= x * BOUND_MARGIN;
    g *= f;
    // G·(1 + κ) + κ·max|P| <= 2^-56·max|P| (power_bound_limit), κ = 2kθ for θ <= UNIT_DET_REACH
    // (kθ <= 1/2 wherever the room is positive), without a division; top binade excluded
    const double kappa = 2.0 * double(k) * UNIT_DET_REACH * BOUND_MARGIN;
    return g * ((1.0 + kappa) * BOUND_MARGIN * BOUND_MARGIN);
}
// The room the need is held to, of max|P|.
inline double power_bound_room(uint32_t k) {
    if (k == 2) return 0x1.7p-58;
    const double kappa = 2.0 * double(k) * UNIT_DET_REACH * BOUND_MARGIN;
    return 0x1p-56 * (1.0 - 0x1p-50) - kappa;
}
template <size_t N>
[[gnu::always_inline]] inline bool power_shown_by_norms(const Square<DD, N>& q, double reciprocal, int e, double b_top, uint32_t k,
                                                        double largest) {
    return power_norms_need<N>(q, reciprocal, e, b_top, k) <= power_bound_room(k) * largest && largest < 0x1p1023;
}

// The same for the square of a balanced matrix's inverse (rows and columns each of their own
// power of two), by norms of the inverse Y of the balanced matrix b, whose entries are below 2:
// Q = C·Y·R for the diagonal C = 2^-col_i, R = 2^-row_j, so that Q² = C·Y·S·Y·R, S = R·C, and
// the bound's recursion is the same with S between the factors and C, R outside:
// ‖G_2 at b's scale‖ <= s·(a·w + ε·v) <= 2s·(a + ε)·(δa + ε) for s = max S, a = ‖|Y|‖, and ε as
// for the norms' bound (P_top = 8 for N = 3, 2 for N = 2); each entry of G_2 is then at most
// 2^kmax times that, kmax = max −(col_i + row_j). Terms met below the normal range (a low part
// of Q rounded to the subnormal grid, a product's terms) lose at most a few 2^-1075 each: within
// BOUND_FLOOR of Q's entries and of the power's, carried through one product by N·max|Q|,
// max|Q| <= a·2^kmax. Its need is held to the square's room, as power_norms_need's;
// INFINITY where the powers of two leave the normal range.
template <size_t N>
[[gnu::always_inline]] inline double balanced_square_need(const Square<DD, N>& q, double reciprocal, const Span& span) {
    int low_row = span.row[0], low_col = span.col[0], low_sum = span.row[0] + span.col[0], high_row = span.row[0],
        high_col = span.col[0];
    for (size_t i = 1; i < N; ++i) {
        low_row = std::min(low_row, span.row[i]), low_col = std::min(low_col, span.col[i]);
        high_row = std::max(high_row, span.row[i]), high_col = std::max(high_col, span.col[i]);
        low_sum = std::min(low_sum, span.row[i] + span.col[i]);
    }
    // every power of two here normal, and every product 2^(col_i + row_j) of two of them
    if (std::max({-low_row, -low_col, high_row, high_col}) > 1022 || high_row + high_col > 1000 || low_row + low_col < -1000)
        return INFINITY;
    double a = 0.0;
    for (size_t i = 0; i < N; ++i) {
        const double c = power_of_two_of(span.col[i]);
        double sum = 0.0;
        for (size_t j = 0; j < N; ++j) sum += std::fabs(q[i * N + j].hi) * (c * power_of_two_of(span.row[j]));
        a = std::max(a, sum);
    }
    a *= HIGH_PART_MARGIN * BOUND_MARGIN;
    const double top_scale = power_of_two_of(-(low_row + low_col)), s = power_of_two_of(-low_sum);
    const double e0 = COFACTOR_ROUNDING * HIGH_PART_MARGIN * (N == 3 ? 8.0 : 2.0) * std::fabs(reciprocal);
    const double t = (double(N) * BOUND_MARGIN) * e0;
    const double x = a + t, y = (PRODUCT_ROUNDING + QUOTIENT_ROUNDING) * a + t;
    const double floors = BOUND_FLOOR * (1.0 + 2.0 * double(N) * a * top_scale) * BOUND_MARGIN;
    return (x * y * s * top_scale + floors) * BOUND_MARGIN;  // held to power_bound_room(2)
}

// The entrywise bound, where the norms' is not enough (inverses of entries far apart in size):
// the power's first k - 1 products again, G_m beside each. Out of line.
template <size_t N>
[[gnu::noinline]] bool power_settled_entrywise(const Square<DD, N>& q, const double (&b)[3][3], const DD (&c)[N][N],
                                               double reciprocal, const Span& span, uint32_t k, double limit) {
    bool open = false;
    PowerBound<N> bound = power_bound<N>(q, b, c, reciprocal, span, open);
    if (open) return false;
    bound(repeated_product<N>(q, k - 1, bound));
    using Mask = long long __attribute__((vector_size(32)));
    Mask over = {};
    for (size_t i = 0; i < N; ++i) over |= ~(bound.g[i] <= limit);  // a NaN stays open
    return (over[0] | over[1] | over[2] | over[3]) == 0;
}

// The entrywise bound for the double-double power of an inverse whose every entry lies within
// rel·|Q_ij| of s·X_ij (the carried arithmetic's quotients of accurate cofactors) as rounded
// into the range: a low part can reach the subnormal grid (and move by up to 2^-1075) only
// beside a high part below 2^-968, and only there is BOUND_FLOOR added, which also keeps
// rel·|Q_ij| from the subnormal range (2^-99·2^-900 is normal). E_ij = rel·|Q_ij| (+ the floor);
// the recursion and its limit are the unit-scale power's above. A floor on every entry would
// be multiplied by the inverse's largest entries, up to 2^1023, and pass for none of the power's
// entries below 2^-1020·2^1023·2^56. Out of line.
template <size_t N>
[[gnu::noinline]] bool carried_inverse_power_settled(const Square<DD, N>& q, double rel, uint32_t k, double limit) {
    PowerBound<N> bound;
    for (size_t i = 0; i < N; ++i) {
        bound.w[i] = bound.v[i] = bound.g[i] = Lanes{};
        for (size_t j = 0; j < N; ++j) {
            const double qij = std::fabs(q[i * N + j].hi) * HIGH_PART_MARGIN;
            const double e = rel * qij * BOUND_MARGIN + (qij < 0x1p-900 ? BOUND_FLOOR : 0.0);
            bound.g[i][j] = e;
            bound.w[i][j] = PRODUCT_ROUNDING * qij + e;
            bound.v[i][j] = qij + e;
        }
    }
    bound(repeated_product<N>(q, k - 1, bound));
    using Mask = long long __attribute__((vector_size(32)));
    Mask over = {};
    for (size_t i = 0; i < N; ++i) over |= ~(bound.g[i] <= limit);  // a NaN stays open
    return (over[0] | over[1] | over[2] | over[3]) == 0;
}

// Where the bounds above leave a unit-scale power open, its inverse is taken again from
// accurate cofactors (within 3·2^-106 of themselves: the entries themselves for N = 2), each
// quotient within CARRIED_INVERSE_ROUNDING of s·X_ij, so that a cofactor's cancellation no longer
// counts; the power of that inverse is shown by carried_inverse_power_settled's bound, and
// replaces the first where the two differ. False (nothing written) where it cannot be shown or
// leaves the normal range. Out of line: a few hundred operations, for the few matrices whose
// cofactors cancel far.
template <size_t N>
[[gnu::noinline]] bool accurate_inverse_power_settled(const double (&b)[3][3], const DD (&c)[N][N],
                                                      const UnitArithmetic::Divisor& d, const Span& span, uint32_t k,
                                                      double det_reach, double* o) {
    bool left_range = false;
    const Square<DD, N> q = square_of<N>([&](size_t i, size_t j) {
        const DD cofactor = N == 3 ? accurate_cofactor(b, j, i) : c[j][i];
        const DD v = UnitArithmetic::exact_quotient(cofactor, d, span.inverse_exponent(i, j));
        left_range |= !in_normal_range(v.hi) && cofactor.hi != 0.0;
        return v;
    });
    if (left_range) return false;
    const Square<DD, N> p = repeated_product<N>(q, k);
    double r[N * N], largest = 0.0;
    for (size_t i = 0; i < N * N; ++i) {
        r[i] = (p[i].hi + p[i].lo) + 0.0;  // a zero is +0.0
        if (r[i] != 0.0 && !in_normal_range(r[i])) return false;
        largest = std::max(largest, std::fabs(r[i]));
    }
    if (!carried_inverse_power_settled<N>(q, QUOTIENT_ROUNDING + ACCURATE_COFACTOR_ROUNDING, k,
                                          power_bound_limit(largest, k, det_reach)))
        return false;
    std::copy(r, r + N * N, o);
    return true;
}

// Where the norms' bound leaves a unit-scale power open: the norms' bound with b's own largest
// entry (a 2x2 matrix taken as it is; a 3x3 one took it first), the entrywise bound, then the inverse taken again from
// accurate cofactors (which may rewrite o). Out of line: nothing of it is built on the common call.
template <size_t N, class Adj>
[[gnu::noinline]] bool unit_power_settled_otherwise(const Square<DD, N>& inv, const double (&b)[3][3], const Adj& r,
                                                    const UnitArithmetic::Divisor& d, const Span& span, uint32_t k,
                                                    double largest, double* o) {
    return (N == 2 && span.whole && span.e == 0 && power_shown_by_norms<N>(inv, d.r.hi, 0, largest_entry<N>(b), k, largest)) ||
           power_settled_entrywise<N>(inv, b, r.c, d.r.hi, span, k, power_bound_limit(largest, k, r.det_reach)) ||
           accurate_inverse_power_settled<N>(b, r.c, d, span, k, r.det_reach, o);
}

// ---- the same for a power carried with exponents of its own

// Each entry of the inverse carried (Ar::scaled_quotient) within rel·|Q_ij| of s·X_ij. At unit
// scale the cofactor's own rounding, COFACTOR_ROUNDING·P·|1/D̃|, is also below
// COFACTOR_ROUNDING·CANCEL_LIMIT·|c|·|1/D̃| (1 + 2^-9): a cofactor whose products cancel by more
// than CANCEL_LIMIT (against its high part, within 2^-10 of it) is the accurate difference,
// within 3·2^-106 of itself; carried cofactors are accurate sums, which QUOTIENT_ROUNDING covers
// with the quotient (as inverse_entries takes them).
constexpr double UNIT_INVERSE_ROUNDING = QUOTIENT_ROUNDING + COFACTOR_ROUNDING * CANCEL_LIMIT * (1.0 + 0x1p-8);
constexpr double CARRIED_INVERSE_ROUNDING = QUOTIENT_ROUNDING + ACCURATE_COFACTOR_ROUNDING;

// Exponents that bound a carried value's magnitude from above and from below (|hi| < 2^(t+1),
// |lo| <= 2^-52·|hi|), and a zero's, below every sum of two others.
constexpr int NO_EXPONENT = -(1 << 28);
inline int top_exponent_of(double hi) { return int((std::bit_cast<uint64_t>(hi) >> 52) & 0x7ff) - 1023; }
inline int exponent_above(const Scaled& v) { return v.m.hi == 0.0 ? NO_EXPONENT : v.e + top_exponent_of(v.m.hi) + 2; }
inline int exponent_below(const Scaled& v) { return v.m.hi == 0.0 ? NO_EXPONENT : v.e + top_exponent_of(v.m.hi) - 1; }

// Whether the carried power w of the carried inverse q (each entry within rel·|q| of s·X, s as
// for the double-double power) rounds within an ulp of the largest exact entry, and to ±inf
// exactly where an exact entry lies past the overflow threshold. With |Q − sX| <= ε|Q| and each
// product within δ of its terms (as for double-doubles: carried sums drop only terms below
// 2^-116 of theirs), |P_k − (sX)^k| <= ((1 + ε)^k·(1 + δ)^(k-1) − 1)·|Q|^k <= 2k(ε + δ)·|Q|^k
// while k(ε + δ) <= 1 (e^x − 1 <= 2x there). |Q|^k is bounded by powers of two: an entry of a
// product is below 2^(max_l(a_il + b_lj) + 2) for 3 terms each below 2^(a + b) (+1 for 2). The
// bound G_i of each entry, a power of two, then holds it within an ulp of the largest entry M where
// G_i <= 2^-57·(a lower bound of max|P|) (the determinant's κ <= 2^-57 the rest: G·(1 + κ) + κ·max|P|
// <= 2^-56·max|P|·(1 + 2^-50), below a quarter of M's ulp, 2^-55·M, as for double-doubles;
// beyond the range, an ulp of M continues the top binade's grid), or where G <= 2^-1076
// (a quarter of the subnormals' step, below every ulp). The side of the overflow threshold
// 2^1024 − 2^970 of each exact entry: a w at or past 2^1025 lies past it where G_i is below half
// of w; with G_i < 2^1022, one rounded below 2^1023 lies short of it; in the top binade, one rounded below DBL_MAX
// is at most DBL_MAX − 2^971 + 2^970 (half its ulp), short of it by 2^971, more than G <= 2^970. Any other is left
// to the exact step.
template <size_t N>
[[gnu::noinline]] bool carried_power_settled(const Square<Scaled, N>& q, const Square<Scaled, N>& w, const double* rounded_power,
                                             const double* kept, uint32_t k, double rel, double det_reach) {
    if (k > 64 || !(double(k) * det_reach * BOUND_MARGIN <= 0x1p-58)) return false;  // κ = 2kθ <= 2^-57
    const double c = 2.0 * double(k) * (rel + PRODUCT_ROUNDING) * BOUND_MARGIN;  // k(ε + δ) far below 1
    constexpr int TERMS = N == 3 ? 2 : 1;
    int x[N * N], power[N * N];
    for (size_t i = 0; i < N * N; ++i) power[i] = x[i] = exponent_above(q[i]);
    for (uint32_t m = 1; m < k; ++m) {
        int next[N * N];
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j) {
                int t = NO_EXPONENT;
                for (size_t l = 0; l < N; ++l) t = std::max(t, power[i * N + l] + x[l * N + j]);
                next[i * N + j] = std::max(t + TERMS, NO_EXPONENT);
            }
        std::copy(next, next + N * N, power);
    }
    int low = NO_EXPONENT;
    for (size_t i = 0; i < N * N; ++i) low = std::max(low, exponent_below(w[i]));
    if (low == NO_EXPONENT || std::abs(low) > (1 << 24)) return false;
    const int bound_at = std::max(low - 57, -1076), c_exponent = top_exponent_of(c) + 1;
    for (size_t i = 0; i < N * N; ++i) {
        if (power[i] <= NO_EXPONENT / 2) continue;  // |Q|^k_i = 0: P_i and X^k_i are zeros
        if (power[i] > (1 << 24)) return false;
        const int g = power[i] + c_exponent;  // G_i <= c·2^power_i < 2^g
        const double v = std::fabs(rounded_power[i]);
        if (std::isinf(v) ? !(exponent_below(w[i]) >= 1025 && g < exponent_below(w[i]))
                          : !(g <= 1022 && g <= bound_at && (v < 0x1p1023 || (g <= 970 && v != DBL_MAX))))
            return false;
        // an entry kept where it differs from the rounded carried one (within rounding of it):
        // |kept − x| <= |kept| + |w| + G_i, |w| <= v·(1 + 2^-52) + 2^-1075, within 2^(low − 56)
        // where all are small beside the largest entry (with κ, below a quarter of M's ulp)
        if (kept[i] != rounded_power[i] &&
            !(low - 56 >= -1022 && (std::fabs(kept[i]) + v * (1.0 + 0x1p-50) + 0x1p-1074 +
               (g < -1074 ? 0x1p-1074 : power_of_two_of(std::min(g, 1000)))) * BOUND_MARGIN <=
              power_of_two_of(std::min(low - 56, 1000))))
            return false;
    }
    return true;
}

}  // namespace

std::optional<Array> inverse_power(const Array& a, uint32_t k) {
    Small<double> m = load(a);
    const size_t n = m.n;
    const Span span = span_of(m);
    if (span.reach == Reach::NonFinite) return std::nullopt;
    Array out = Array::uninitialized(Shape{n, n});
    double* o = out.origin();
    bool singular = false, left_range = false, settled = false;
    by_size(n, [&]<size_t N>() __attribute__((always_inline)) {
        with_adjugate<N>(m, span, [&](const auto& r) {
            using Ar = ArithmeticOf<decltype(r)>;
            if ((singular = Ar::is_zero(r.det))) return;
            const typename Ar::Divisor d = Ar::divisor(r.det);
            const Square<DD, N> inv = square_of<N>([&](size_t i, size_t j) {
                DD q = Ar::exact_quotient(r.c[j][i], d, span.inverse_exponent(i, j));
                left_range |= !in_normal_range(q.hi) && !Ar::is_zero(r.c[j][i]);
                return std::isfinite(q.hi) ? q : DD{q.hi, 0.0};  // beyond the range
            });
            if constexpr (std::is_same_v<Ar, UnitArithmetic>) {
                // the norms' side of the bound, taken before the products
                const double b_top = span.e != 0 ? 2.0 : N == 3 ? largest_entry3(m.a) : UNSCALED_TOP;
                const double need = span.whole ? (std::abs(span.e) <= 1000 ? power_norms_need<N>(inv, d.r.hi, span.e, b_top, k) : INFINITY)
                                               : (k == 2 ? balanced_square_need<N>(inv, d.r.hi, span) : INFINITY);
                double largest;
                left_range |= round_power_into<N>(repeated_product<N, true>(inv, k), o, largest);
                if (!left_range)
                    settled = (need <= power_bound_room(k) * largest && largest < 0x1p1023) ||
                              unit_power_settled_otherwise<N>(inv, m.a, r, d, span, k, largest, o);
            } else {
                double largest;
                left_range |= round_power_into<N>(repeated_product<N, true>(inv, k), o, largest);
                if (!left_range)
                    settled = carried_inverse_power_settled<N>(inv, CARRIED_INVERSE_ROUNDING, k,
                                                               power_bound_limit(largest, k, r.det_reach));
            }
        });
    });
    if (singular) throw_value_error("Singular matrix");
    // Where the inverse or the power left the normal range, its terms may have been lost
    // (an entry of the inverse below the range counts once multiplied by large ones) or met
    // beyond it (an infinity beside a zero, or of both signs, gave NaN). The power is then
    // carried again with exponents of their own, which no quotient or product leaves, and an
    // entry that is not finite or differs from it beyond rounding takes its value: the
    // infinity of the exact power's sign, the finite value its terms cancel to, or the value
    // the lost terms make. Entries the two agree on keep their bits.
    if (left_range || !settled) {
        m = load(a);  // the arithmetic left the matrix it ran on in m
        by_size(n, [&]<size_t N>() {
            with_adjugate<N>(m, span, [&](const auto& r) {
                using Ar = ArithmeticOf<decltype(r)>;
                const typename Ar::Divisor d = Ar::divisor(r.det);
                const Square<Scaled, N> q = square_of<N>([&](size_t i, size_t j) {
                    return Ar::scaled_quotient(r.c[j][i], d, span.inverse_exponent(i, j));
                });
                const Square<Scaled, N> w = repeated_product<N, true>(q, k);
                double carried[N * N];
                for (size_t i = 0; i < N * N; ++i) {
                    carried[i] = rounded(w[i]) + 0.0;
                    if (left_range && differs_beyond_rounding(o[i], carried[i])) o[i] = carried[i];
                }
                // a 2x2 matrix's cofactors are its entries, exact: its quotients round once
                constexpr double rel = !std::is_same_v<Ar, UnitArithmetic> ? CARRIED_INVERSE_ROUNDING
                                       : N == 3                            ? UNIT_INVERSE_ROUNDING
                                                                           : QUOTIENT_ROUNDING;
                settled = carried_power_settled<N>(q, w, carried, o, k, rel, r.det_reach);
            });
        });
    }
    // Where the bound cannot show the power within an ulp of its largest exact entry, the
    // exact adjugate's power settles it: entries shown within that keep their bits.
    if (!settled) settle_inverse_power(load(a).a, n, k, o);
    return out;
}

// ---- solutions -------------------------------------------------------------------------------

namespace {

// x = A⁻¹·b, column by column, from the adjugate of b = D1·A·D2 (the span's powers of two):
// x_i = 2^-col_i·(Σ_j c_ji·b_j·2^-row_j) / det, the sum in the adjugate's arithmetic, each x_i
// that sum's quotient rounded once where its bound settles it, and else the exact solution
// rounded once (a sum that cancels beyond its arithmetic, a near tie, a subnormal or infinite
// x_i). A column holding an infinity or NaN goes through the rounded inverse, which carries it.
template <class Ar, size_t N>
struct ColumnSolver {
    const Adjugate<Ar, N>& r;
    const Span& span;
    const double (&unit)[3][3];  // the matrix the unit-scale arithmetic runs on
    const Array& a;              // the matrix as given, for the exact step
    const CofactorSizes<N>& sizes;  // P of each unit-scale cofactor
    typename Ar::Divisor d;

    ColumnSolver(const Adjugate<Ar, N>& r, const CofactorSizes<N>& sizes, const Span& span, const double (&unit)[3][3],
                 const Array& a)
        : r(r), span(span), unit(unit), a(a), sizes(sizes), d(Ar::divisor(r.det)) {}

    void solve(const double* b, double* x, size_t step) const {
        const size_t n = r.n;
        if (!all_finite(b, n)) return solve_through_inverse(b, x, step);
        int eb = 0;  // b·2^-row at unit scale too, so that no product leaves the range
        if constexpr (std::is_same_v<Ar, UnitArithmetic>) {
            int low = INT_MAX;
            eb = INT_MIN;
            for (size_t j = 0; j < n; ++j)
                if (b[j] != 0.0) {
                    const int e = exponent_of(b[j], INT_MIN) - span.row_exponent(j);
                    eb = std::max(eb, e), low = std::min(low, e);
                }
            if (eb == INT_MIN) eb = 0;
            else if (eb - low > UNIT_SPAN) return solve_carried(b, x, step);
        }
        typename Ar::Entry v[3];
        for (size_t j = 0; j < 3; ++j) v[j] = Ar::entry_of(j < n ? b[j] : 0.0, j < n ? span.row_exponent(j) + eb : 0);
        uint32_t unsettled = 0;
        if constexpr (std::is_same_v<Ar, UnitArithmetic>) {
            double hi[4] = {1.0, 1.0, 1.0, 1.0}, lo[4] = {}, xs[4] = {1.0, 1.0, 1.0, 1.0}, size[4] = {};
            for (size_t i = 0; i < N; ++i) {
                const DD q = Ar::unrounded_quotient(sum(v, i), d);
                hi[i] = q.hi, lo[i] = q.lo;
                xs[i] = x[i * step] = Ar::rounded_quotient(DD{}, d, q, eb - span.col_exponent(i));
            }
            sum_sizes(v, size);
            const QuotientReach reach = sum_reach(r.det_reach + QUOTIENT_ROUNDING, d.r.hi);
            if (all_quotients_round_alike<1, false, true, false>(hi, lo, xs, reach.per_value, reach.per_size, size)) return;
            unsettled = open_solutions(v, eb, x, step);
        } else {
            for (size_t i = 0; i < n; ++i) unsettled |= uint32_t(!solution(v, i, eb, 0.0, x, step)) << i;
        }
        if (unsettled) settle(b, x, step, unsettled);
    }

    // Σ_j c_ji·v_j in the adjugate's arithmetic
    [[gnu::always_inline]] typename Ar::Num sum(const typename Ar::Entry (&v)[3], size_t i) const {
        const auto& c = r.c;
        if constexpr (N == 3) return Ar::combination(c[0][i], v[0], c[1][i], v[1], c[2][i], v[2]);
        else return Ar::combination(c[0][i], v[0], c[1][i], v[1], Ar::entry(v[2]), v[2]);
    }
    // at unit scale x_i's bound beyond rel·|x_i|, SUM_ROUNDING·Σ_j P_ji·|v_j|·|1/det|: per_sum_size()
    // times size[i]
    double per_sum_size() const { return SUM_ROUNDING * std::fabs(d.r.hi); }
    [[gnu::always_inline]] void sum_sizes(const double (&v)[3], double (&size)[4]) const {
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j) size[i] += sizes.of(j, i) * std::fabs(v[j]);
    }

    // x_i rounded into x; whether its bound, `error` beyond rel·|x_i|, settles it
    bool solution(const typename Ar::Entry (&v)[3], size_t i, int eb, double error, double* x, size_t step) const {
        const auto s = sum(v, i);
        const auto q = Ar::unrounded_quotient(s, d);
        const int k = eb - span.col_exponent(i);
        const DD m = Ar::mantissa(q);
        const double xi = x[i * step] = Ar::rounded_quotient(s, d, q, k);
        if constexpr (std::is_same_v<Ar, ScaledArithmetic>) {  // accurate sums: against Σ|c_j·v_j|
            Scaled t[N];
            for (size_t j = 0; j < N; ++j) t[j] = r.c[j][i] * v[j];
            error = SUM_ROUNDING * ratio_to(t, s) * std::fabs(m.hi);
        }
        return rounds_alike(m, Ar::scale(q, k), xi, (r.det_reach + QUOTIENT_ROUNDING) * std::fabs(m.hi) + error);
    }

    // Which unit-scale solutions are left open, each by itself, out of line (rare), and again
    // from accurate cofactors; the bounds formed again as solve formed them (the same bits).
    [[gnu::noinline, gnu::cold]] uint32_t open_solutions(const double (&v)[3], int eb, double* x, size_t step) const {
        double size[4] = {};
        sum_sizes(v, size);
        const double per_size = per_sum_size(), rel = r.det_reach + QUOTIENT_ROUNDING;
        uint32_t unsettled = 0;
        for (size_t i = 0; i < N; ++i) {
            if (solution(v, i, eb, per_size * size[i], x, step)) continue;
            if constexpr (N == 3) {
                // the determinant exactly where the expansion's bound was wide
                const bool retake = r.det_reach > DETERMINANT_ROUNDING;
                const typename Ar::Divisor e = retake ? Ar::divisor(Ar::normal_form(Ar::from_exact(exact_det3(unit)))) : d;
                const double e_rel = retake ? DETERMINANT_ROUNDING + QUOTIENT_ROUNDING : rel;
                const DD c[3] = {accurate_cofactor(unit, 0, i), accurate_cofactor(unit, 1, i), accurate_cofactor(unit, 2, i)};
                const DD s = Ar::combination(c[0], v[0], c[1], v[1], c[2], v[2]), q = Ar::unrounded_quotient(s, e);
                const int k = eb - span.col_exponent(i);
                const double xi = Ar::rounded_quotient(s, e, q, k);
                const double terms = (std::fabs(c[0].hi * v[0]) + std::fabs(c[1].hi * v[1])) + std::fabs(c[2].hi * v[2]);
                if (rounds_alike(q, k, xi, e_rel * std::fabs(q.hi) + SUM_ROUNDING * terms * std::fabs(e.r.hi))) {
                    x[i * step] = xi;
                    continue;
                }
            }
            unsettled |= uint32_t(1) << i;
        }
        return unsettled;
    }

    // The solutions their bounds did not settle (bit i for x_i), each the exact value rounded
    // once, or the closed form's zero where it is exactly zero. Out of line: rare.
    [[gnu::noinline, gnu::cold]] void settle(const double* b, double* x, size_t step, uint32_t unsettled) const {
        for (size_t i = 0; i < N; ++i) {  // a sum of terms each exactly zero (a zero cofactor or b_j)
            bool zero = true;
            for (size_t j = 0; j < N; ++j) zero &= Ar::is_zero(r.c[j][i]) || b[j] == 0.0;
            if (zero && (unsettled >> i & 1)) x[i * step] = closed_form_zero(i, b), unsettled &= ~(uint32_t(1) << i);
        }
        if (!unsettled) return;
        const Small<double> m = load(a);
        const ExactSystem exact(m.a, int(N));
        for (size_t i = 0; i < N; ++i)
            if (unsettled >> i & 1) {
                double v;
                x[i * step] = exact.solution(int(i), b, v) ? v : closed_form_zero(i, b);
            }
    }

    // The zero that the closed form gives an exact x_i = Σ_j inv_ij·b_j = 0, inv_ij = c_ji·(1/det):
    // as every sum of doubles, −0.0 only where each term is a zero of negative sign (a zero
    // cofactor has the closed form's sign), and +0.0 where terms cancel. The quotient of the
    // sum by det would take det's sign instead.
    double closed_form_zero(size_t i, const double* b) const {
        const bool det_negative = std::signbit(Ar::lead(r.det));
        for (size_t j = 0; j < N; ++j) {
            const double c = Ar::lead(r.c[j][i]);
            const bool negative = (std::signbit(c) != det_negative) != std::signbit(b[j]);
            if (!negative || (c != 0.0 && b[j] != 0.0)) return 0.0;
        }
        return -0.0;
    }

    // A column holding an infinity or NaN, through the rounded inverse, which carries them.
    // Where both terms of a sum are NaN, which passes on is the compiler's choice of operand
    // order; it is fixed here as the solver has given it (the second term's in the first sum,
    // the partial sum's in the second), so that the bits do not follow the code's layout.
    void solve_through_inverse(const double* b, double* x, size_t step) const {
        auto sum = [](double first, double second, bool second_nan_wins) {
            if (std::isnan(first) && std::isnan(second)) return second_nan_wins ? second : first;
            return first + second;
        };
        for (size_t i = 0; i < N; ++i) {
            auto term = [&](size_t j) { return Ar::quotient(r.c[j][i], d, span.inverse_exponent(i, j)) * b[j]; };
            double s = sum(term(0), term(1), true);
            if constexpr (N == 3) s = sum(s, term(2), false);
            x[i * step] = s;
        }
    }

    // A column whose entries, at the rows' scales, span more than 2^UNIT_SPAN: its sums with
    // exponents carried, so that no product of a small entry is lost below the range. The
    // unit-scale cofactors' errors count against Σ_j P_j·|v_j| as in the unit-scale sum.
    void solve_carried(const double* b, double* x, size_t step) const {
        const size_t n = r.n;
        const Scaled inv_det = reciprocal(normalised(r.det, 0));
        Scaled v[3];
        for (size_t j = 0; j < n; ++j) v[j] = scaled(b[j]), v[j].e -= span.row_exponent(j);
        const double rel = r.det_reach + QUOTIENT_ROUNDING;
        uint32_t unsettled = 0;
        for (size_t i = 0; i < n; ++i) {
            Scaled s = normalised(r.c[0][i], 0) * v[0] + normalised(r.c[1][i], 0) * v[1];
            if constexpr (N == 3) s = s + normalised(r.c[2][i], 0) * v[2];
            const Scaled q = s * inv_det;
            const int k = -span.col_exponent(i);
            const double xi = x[i * step] = s.m.hi == 0.0 ? 0.0 : rounded(q, k);
            Scaled size[N];
            for (size_t j = 0; j < N; ++j) size[j] = scaled(sizes.of(j, i)) * v[j];
            const double error = SUM_ROUNDING * ratio_to(size, s) * std::fabs(q.m.hi);
            unsettled |= uint32_t(!rounds_alike(q.m, q.e + k, xi, rel * std::fabs(q.m.hi) + error)) << i;
        }
        if (unsettled) settle(b, x, step, unsettled);
    }
};

// The real system A·x = b, b of k columns read through b_at(j, c); "Singular matrix" where
// the determinant of A is zero.
template <class At>
Array real_solve(const Array& a, Small<double>& m, const Shape& shape, size_t k, At b_at) {
    const size_t n = m.n;
    Array x = Array::uninitialized(shape);
    double* xo = x.origin();
    auto column = [&](size_t c, double (&v)[3]) {
        for (size_t j = 0; j < n; ++j) v[j] = b_at(j, c);
    };
    const Span span = span_of(m);
    if (span.reach == Reach::NonFinite) {  // the closed forms, which carry the infinities and NaNs
        double inv[9];
        real_inverse(m, inv);
        split_each(k, [&](size_t c) {
            double v[3];
            column(c, v);
            Largest largest;  // b at unit scale, and x scaled back
            for (size_t j = 0; j < n; ++j) largest.see(v[j]);
            const int eb = largest.exponent();
            for (size_t j = 0; j < n; ++j) v[j] = times_power_of_two(v[j], -eb);
            // Where both operands of a product or a sum are NaN, which passes on is the
            // compiler's choice of operand order; it is fixed here as the solver has given it, so
            // that the bits do not follow the code's layout: the first operand's, but in the last
            // row the second term's in the first sum, and for a 3x3 system b's in the last row's
            // products (the sum with the third term passes the partial sum's on).
            auto either = [](double first, double second, bool second_wins, double value) {
                return std::isnan(first) && std::isnan(second) ? (second_wins ? second : first) : value;
            };
            for (size_t i = 0; i < n; ++i) {
                const bool last = i == n - 1, b_wins = last && n == 3;
                double t[3];
                for (size_t j = 0; j < n; ++j) t[j] = either(inv[i * n + j], v[j], b_wins, inv[i * n + j] * v[j]);
                double s = either(t[0], t[1], last, t[0] + t[1]);
                if (n == 3) s = either(s, t[2], false, s + t[2]);
                xo[i * k + c] = times_power_of_two(s, eb);
            }
        });
        return x;
    }
    bool singular = false;
    by_size(n, [&]<size_t N>() {
        with_sized_adjugate<N>(m, span, [&](const auto& r, const CofactorSizes<N>& sizes) {
            using Ar = ArithmeticOf<decltype(r)>;
            if ((singular = Ar::is_zero(r.det))) return;
            const ColumnSolver<Ar, N> solver(r, sizes, span, m.a, a);
            auto columns = [&](size_t begin, size_t end) {
                for (size_t c = begin; c < end; ++c) {
                    double v[3];
                    for (size_t j = 0; j < N; ++j) v[j] = b_at(j, c);
                    solver.solve(v, xo + c, k);
                }
            };
            // as one piece here, in this copy for the level (entering it again cost solve 2x2 a
            // tenth of its time); pieces on the pool enter it themselves
            if (!goes_parallel(k, Cost::Cheap)) return columns(0, k);
            split_range(k, Cost::Cheap, [&](size_t begin, size_t end) { at_scalar_cpu_level([&] { columns(begin, end); }); });
        });
    });
    if (singular) throw_value_error("Singular matrix");
    return x;
}

}  // namespace

NdArray small_solve(const NdArray& A, const NdArray& b) {
    if (!is_square(A.data)) throw_value_error("solve requires a square matrix A");
    if (b.ndim() != 1 && b.ndim() != 2) throw_value_error("b must be 1D or 2D");
    size_t n = A.shape()[0];
    if (b.shape()[0] != n)
        throw_value_error("Incompatible shapes: A " + shape_text(A.shape()) + " and b " + shape_text(b.shape()));
    if (n != 2 && n != 3) throw_value_error("solve only supports 2x2 and 3x3 matrices");
    size_t k = b.ndim() == 2 ? b.shape()[1] : 1;
    auto b_at = [&](const Array& x, size_t j, size_t c) {
        return b.ndim() == 2 ? at(x, j, c) : x.origin()[ptrdiff_t(j) * x.strides()[0]];
    };
    // A at unit scale (divided by 2^ea), each column c of b likewise by 2^eb; x scales
    // back by 2^(eb - ea). Columns are solved alone, many of them on the pool.
    auto column_exponent = [&](size_t c, const Array* bi) {
        Largest largest;
        for (size_t j = 0; j < n; ++j) {
            largest.see(b_at(b.data, j, c));
            if (bi) largest.see(b_at(*bi, j, c));
        }
        return largest.exponent();
    };
    Small<double> ar = load(A.data);
    if (!A.imag && !b.imag) return NdArray(real_solve(A.data, ar, b.shape(), k, [&](size_t j, size_t c) { return b_at(b.data, j, c); }));
    // Complex system: a missing imaginary part is the real part times 0.0.
    const ImagOrZeros A_imag(A), b_imag(b);
    const Array& ai = A_imag.get();
    const Array& bi = b_imag.get();
    Small<double> im = load(ai);
    Largest largest;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) largest.see(ar.a[i][j]), largest.see(im.a[i][j]);
    int ea = largest.exponent();
    scale_down(ar, ea);
    scale_down(im, ea);
    Cx a[3][3];
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) a[i][j] = {ar.a[i][j], im.a[i][j]};
    Cx d = n == 2 ? det2(a) : det3(a);
    double mod = d.re * d.re + d.im * d.im;
    if (mod < 1e-24) throw_value_error("Singular matrix");  // at unit scale: relative to A
    Cx w{d.re / mod, -d.im / mod};
    Cx inv[3][3];
    inverse_from(a, n, w, inv);
    Array xr = Array::uninitialized(b.shape()), xi = Array::uninitialized(b.shape());
    double *xro = xr.origin(), *xio = xi.origin();
    split_each(k, [&](size_t c) {
        const int eb = column_exponent(c, &bi);
        for (size_t i = 0; i < n; ++i) {
            double re = 0.0, imv = 0.0;
            for (size_t j = 0; j < n; ++j) {
                double br = times_power_of_two(b_at(b.data, j, c), -eb), bim = times_power_of_two(b_at(bi, j, c), -eb);
                double tr = inv[i][j].re * br - inv[i][j].im * bim;
                double ti = inv[i][j].re * bim + inv[i][j].im * br;
                re = j == 0 ? tr : re + tr;
                imv = j == 0 ? ti : imv + ti;
            }
            xro[i * k + c] = times_power_of_two(re, eb - ea);
            xio[i * k + c] = times_power_of_two(imv, eb - ea);
        }
    });
    return NdArray(std::move(xr), std::move(xi));
}

NdArray solve_banded(uint64_t lower, uint64_t upper, const Array& ab, const NdArray& b) {
    if (ab.ndim() != 2) throw_value_error("ab must be a 2D array");
    if (b.ndim() != 1 && b.ndim() != 2) throw_value_error("b must be 1D or 2D");
    // lower + upper + 1 may exceed 64 bits; such a band has more rows than any array.
    uint64_t rows = ab.shape()[0];
    bool fits = upper <= UINT64_MAX - 1 && lower <= UINT64_MAX - 1 - upper;
    if (!fits || rows != lower + upper + 1) throw_value_error("ab rows must equal lower + upper + 1");
    size_t n = ab.shape()[1];
    if (b.shape()[0] != n) throw_value_error("b dimensions must match matrix size");
    if (n != 2 && n != 3) throw_value_error("solve_banded only supports 2x2 and 3x3 systems");
    double dense[9] = {};
    for (size_t j = 0; j < n; ++j)
        for (uint64_t k = 0; k < rows; ++k) {
            // row i = j + k - upper, kept only inside the matrix
            if (k + j < upper) continue;
            uint64_t i = k + j - upper;
            if (i < n) dense[i * n + j] = at(ab, k, j);
        }
    return small_solve(NdArray(from_rows(n, n, dense)), b);
}

// ---- pseudo-inverse ----------------------------------------------------------------------------

namespace {

// The inverse of the k×k Gram matrix g of A's rows or columns, k = 1, 2 or 3. "Singular
// matrix" unless they are independent beyond rounding: the determinant of g with its
// diagonal scaled to ones (the product of the squared sines between them) must exceed
// this. An exactly singular g reaches it through rounding as a tiny value of either sign.
constexpr double INDEPENDENT_FROM = 1e-12;

Array gram_inverse(const double* g, size_t k) {
    // An infinity or NaN passes on through the formulas, as in an inverse.
    if (std::all_of(g, g + k * k, [](double v) { return std::isfinite(v); })) {
        Small<double> unit;
        unit.n = k;
        for (size_t i = 0; i < k; ++i) {
            if (!(g[i * k + i] > 0.0)) throw_value_error("Singular matrix");
            for (size_t j = 0; j < k; ++j)
                unit.a[i][j] = g[i * k + j] / std::sqrt(g[i * k + i]) / std::sqrt(g[j * k + j]);
        }
        double independence = k == 1 ? 1.0 : k == 2 ? det2(unit.a) : det3(unit.a);
        if (!(independence > INDEPENDENT_FROM)) throw_value_error("Singular matrix");
    }
    if (k == 1) return Array::from_vector(Shape{1, 1}, {1.0 / g[0]});
    return small_inverse(from_rows(k, k, g));
}

// (TᵀT)⁻¹Tᵀ for a matrix T of r rows and c = 1, 2 or 3 columns read through t(i, j); its
// element (j, i) goes to put(j, i, value).
template <class Read, class Put>
void normal_equations(size_t r, size_t c, Read t, Put put) {
    // Every product sum in index order, all of them in one pass over the rows.
    struct Gram {
        double g[9] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    };
    const Gram gram = fold_in_checked_blocks(r, Gram{}, [&](Gram s, size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            double row[3];
            for (size_t i = 0; i < c; ++i) row[i] = t(k, i);
            for (size_t i = 0; i < c; ++i)
                for (size_t j = 0; j < c; ++j) s.g[i * c + j] = s.g[i * c + j] + row[i] * row[j];
        }
        return s;
    });
    const double* g = gram.g;
    Array ginv = gram_inverse(g, c);
    const double* gi = ginv.origin();
    split_each(r, [&](size_t i) {
        for (size_t j = 0; j < c; ++j) {
            double s = 0.0;
            for (size_t k = 0; k < c; ++k) s = s + gi[j * c + k] * t(i, k);
            put(j, i, s);
        }
    });
}

}  // namespace

Array pinv(const Array& a) {
    if (a.ndim() != 2) throw_value_error("pinv requires a 2D array");
    size_t m = a.shape()[0], n = a.shape()[1];
    if (m == n && n < 4) return small_inverse(a);
    // Only 2 or 3 columns are served: refuse the others before forming anything.
    if (n != 2 && n != 3) throw_value_error("inv only supports 2x2 and 3x3 matrices");
    if (m == 0) throw_value_error("Singular matrix");
    // At unit scale: A divided by 2^e has its pseudo-inverse multiplied by 2^e, which the
    // result divides back.
    const int e = fold_in_checked_blocks(m, Largest{}, [&](Largest largest, size_t b, size_t end) {
        for (size_t i = b; i < end; ++i)
            for (size_t j = 0; j < n; ++j) largest.see(at(a, i, j));
        return largest;
    }).exponent();
    auto down = [e](double v) { return times_power_of_two(v, -e); };
    auto x = [&](size_t i, size_t j) { return down(at(a, i, j)); };
    Array out = Array::uninitialized(Shape{n, m});
    if (m > n) {
        normal_equations(m, n, x, [&](size_t j, size_t i, double v) { out.origin()[j * m + i] = down(v); });
        return out;
    }
    // Fewer rows than columns: AᵀA is singular, the rows are what can be independent.
    // P = Aᵀ(AAᵀ)⁻¹, the transpose of the form above for Aᵀ.
    auto xt = [&](size_t i, size_t j) { return x(j, i); };
    normal_equations(n, m, xt, [&](size_t j, size_t i, double v) { out.origin()[i * m + j] = down(v); });
    return out;
}

}  // namespace tvk::linalg
