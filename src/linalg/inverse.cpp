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

// The matrix b of a unit-scale span, in place (exact: its entries are normal).
template <size_t N>
void scale_to(Small<double>& m, const Span& span) {
    if (span.whole) {
        if (span.e != 0) scale_down<N>(m, span.e);
        return;
    }
    for (size_t i = 0; i < N; ++i)
        for (size_t j = 0; j < N; ++j) m.a[i][j] = times_power_of_two(m.a[i][j], -(span.row[i] + span.col[j]));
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
// what only this step reads.
template <size_t N, class Exponent>
[[gnu::noinline, gnu::cold]] uint32_t open_entries(const Adjugate<UnitArithmetic, N>& r, const CofactorSizes<N>& sizes,
                                                   const double (&b)[3][3], Exponent exponent, const double* hi,
                                                   const double* lo, double* out) {
    using Ar = UnitArithmetic;
    const Ar::Divisor d = Ar::divisor(r.det);
    const double rel = r.det_reach + QUOTIENT_ROUNDING, per_size = COFACTOR_ROUNDING * std::fabs(d.r.hi);
    // the divisor again from the exact determinant where the expansion's bound was wide, once
    std::optional<Ar::Divisor> exact_d;
    double exact_rel = rel;
    uint32_t unsettled = 0;
    for (size_t k = 0; k < N * N; ++k) {
        const size_t i = k / N, j = k % N;
        if (Ar::is_zero(r.c[j][i]) || rounds_alike({hi[k], lo[k]}, exponent(i, j), out[k], rel * std::fabs(hi[k]) + per_size * sizes.p[k]))
            continue;
        if constexpr (N == 3) {
            if (!exact_d) {
                if (r.det_reach <= DETERMINANT_ROUNDING) {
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
template <class Ar, size_t N>
[[gnu::always_inline]] inline uint32_t inverse_entries(const Adjugate<Ar, N>& r, const CofactorSizes<N>& sizes,
                                                       const Span& span, const double (&b)[3][3], double* out) {
    constexpr bool unit = std::is_same_v<Ar, UnitArithmetic>;
    constexpr size_t V = (N * N + 3) / 4;
    const typename Ar::Divisor d = Ar::divisor(r.det);
    const double rel = r.det_reach + QUOTIENT_ROUNDING;
    auto entries = [&](auto exponent) __attribute__((always_inline)) -> uint32_t {
        if constexpr (unit) {
            // per_size·P, COFACTOR_ROUNDING·P·|1/det|, for the entry of each cofactor
            const double per_size = COFACTOR_ROUNDING * std::fabs(d.r.hi);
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
            if (all_round_alike<V, true, normal>(hi, lo, v, rel, per_size, sizes.p)) return 0;
            return open_entries<N>(r, sizes, b, exponent, hi, lo, out);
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
    by_size(n, [&]<size_t N>() {
        with_sized_adjugate<N>(m, span, [&](const auto& r, const CofactorSizes<N>& sizes) {
            singular = ArithmeticOf<decltype(r)>::is_zero(r.det);
            if (!singular) unsettled = inverse_entries(r, sizes, span, m.a, out);
        });
    });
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
        in_arithmetic<N>(m, span, [&](auto arithmetic, const auto& b) {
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
template <size_t N, class T>
Square<T, N> repeated_product(const Square<T, N>& x, uint32_t k) {
    Square<T, N> p = x;
    InterruptCheck interrupt;
    for (uint32_t done = 1; done < k;) {
        const uint32_t steps = std::min<uint32_t>(k - done, 1024);
        at_scalar_cpu_level([&] {
            for (uint32_t s = 0; s < steps; ++s)
                for (size_t i = 0; i < N; ++i) {
                    T row[N];
                    for (size_t j = 0; j < N; ++j) row[j] = product_entry<N>(p, x, i, j);
                    std::copy(row, row + N, &p[i * N]);
                }
        });
        done += steps;
        if (done < k) interrupt.check();
    }
    return p;
}

}  // namespace

std::optional<Array> inverse_power(const Array& a, uint32_t k) {
    Small<double> m = load(a);
    const size_t n = m.n;
    const Span span = span_of(m);
    if (span.reach == Reach::NonFinite) return std::nullopt;
    Array out = Array::uninitialized(Shape{n, n});
    double* o = out.origin();
    bool singular = false, left_range = false;
    by_size(n, [&]<size_t N>() {
        with_adjugate<N>(m, span, [&](const auto& r) {
            using Ar = ArithmeticOf<decltype(r)>;
            if ((singular = Ar::is_zero(r.det))) return;
            const typename Ar::Divisor d = Ar::divisor(r.det);
            const Square<DD, N> inv = square_of<N>([&](size_t i, size_t j) {
                DD q = Ar::exact_quotient(r.c[j][i], d, span.inverse_exponent(i, j));
                left_range |= !in_normal_range(q.hi) && !Ar::is_zero(r.c[j][i]);
                return std::isfinite(q.hi) ? q : DD{q.hi, 0.0};  // beyond the range
            });
            const Square<DD, N> p = repeated_product<N>(inv, k);
            for (size_t i = 0; i < N * N; ++i) {
                o[i] = (p[i].hi + p[i].lo) + 0.0;  // a zero is +0.0
                left_range |= o[i] != 0.0 && !in_normal_range(o[i]);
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
    if (left_range) {
        m = load(a);  // the arithmetic left the matrix it ran on in m
        by_size(n, [&]<size_t N>() {
            with_adjugate<N>(m, span, [&](const auto& r) {
                using Ar = ArithmeticOf<decltype(r)>;
                const typename Ar::Divisor d = Ar::divisor(r.det);
                const Square<Scaled, N> w = repeated_product<N>(square_of<N>([&](size_t i, size_t j) {
                    return Ar::scaled_quotient(r.c[j][i], d, span.inverse_exponent(i, j));
                }), k);
                for (size_t i = 0; i < N * N; ++i)
                    if (differs_beyond_rounding(o[i], rounded(w[i]))) o[i] = rounded(w[i]) + 0.0;
            });
        });
    }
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
            if (all_round_alike<1, false>(hi, lo, xs, r.det_reach + QUOTIENT_ROUNDING, per_sum_size(), size)) return;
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
