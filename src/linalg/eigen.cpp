// Eigenvalues and eigenvectors of real 2x2 and 3x3 matrices with a real spectrum.
//
// Promises: every eigenvalue whose exact value (of the matrix as stored) is a normal double is
// that value rounded to nearest, and eig gives the values eigvals gives; a complex pair is
// refused unless its imaginary part is below 2^-42 of the largest entry's binade, where it is
// answered as a double root at its real part, rounded. Vectors are of unit length; a symmetric
// matrix's are orthonormal, each other's satisfy ‖A·v − λ·v‖ <= 1e-13·max|aij|.
//
// Route of a finite matrix: the exact zero structure first (a triangular or block-diagonal
// matrix gives its 1x1 blocks exactly), then the characteristic polynomial of each block to
// linalg/roots.h, at unit scale, or with exponents carried where the entries span more than
// unit scale holds (after an exact balancing). A matrix that is not symmetric has its
// spectrum's kind read from the discriminant's sign, where the fast path has not shown three
// real roots. A matrix with an infinity or NaN keeps the closed forms, which carry them.
// Each block leaves the fast path (one bounded double-double evaluation per root) for the
// search where a root is not settled by it: a cluster or close pair, a value below the normal
// range, a pair, a singular block whose zero root the exact determinant does not tell.
// Vectors: for a symmetric matrix, the null vector of A − λI for the eigenvalue set apart from
// the other two, a reflection and one rotation (orthonormal to rounding); for any other, the
// null vector of A − λI by a completely pivoted elimination.
#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "core/cpu_level.h"
#include "core/errors.h"
#include "linalg/roots.h"
#include "linalg/small.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

namespace {

bool is_symmetric(const Small<double>& m) {
    for (size_t i = 0; i < m.n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (!(m.a[i][j] == m.a[j][i])) return false;
    return true;
}

// A 3x3 matrix that keeps a 1x1 diagonal block apart: a row or a column zero beside its
// diagonal element (triangular and block-diagonal ones among them). That element is an
// eigenvalue exactly, and the other two are those of the 2x2 block left: the index of the
// element, or 3.
size_t split_index(const double (&a)[3][3]) {
    for (size_t s = 0; s < 3; ++s) {
        size_t i = (s + 1) % 3, j = (s + 2) % 3;
        if ((a[i][s] == 0.0 && a[j][s] == 0.0) || (a[s][i] == 0.0 && a[s][j] == 0.0)) return s;
    }
    return 3;
}

// ---- the characteristic polynomial -------------------------------------------------------------------

// det(x·I − A) = x^n + c[n−1]·x^(n−1) + … + c[0], in any arithmetic.
template <class Num>
void characteristic(const Num (&a)[3][3], int n, Num* c) {
    const Num trace = n == 2 ? a[0][0] + a[1][1] : (a[0][0] + a[1][1]) + a[2][2];
    const Num m01 = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    c[n - 1] = -trace;
    if (n == 2) {
        c[0] = m01;
        return;
    }
    const Num m12 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    c[1] = (m01 + (a[0][0] * a[2][2] - a[0][2] * a[2][0])) + m12;
    const Num det = (a[0][0] * m12 - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) +
                    a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    c[0] = -det;
}

ExactPolynomial exact_characteristic(const double (&a)[3][3], int n) {
    Exact x[3][3];
    ExactPolynomial p;
    p.n = n, p.base = exact_entries(a, n, x);
    characteristic(x, n, p.c);
    return p;
}

// The real part u of a complex pair is the real root of g(x) = −p(t − 2x)/8 (t the trace):
// x³ + c2·x² + ((c2² + c1)/4)·x + (c1·c2 − c0)/8, the other roots of g being complex too.
template <class Num>
void pair_part(const Num* c, Num* g) {
    g[2] = c[2];
    g[1] = constant<Num>(0.25) * (c[2] * c[2] + c[1]);
    g[0] = constant<Num>(0.125) * (c[1] * c[2] - c[0]);
}
// Exactly: at half the base, 2^-(base − 1), where its coefficients are integers.
ExactPolynomial exact_pair_part(const double (&a)[3][3], int n) {
    ExactPolynomial p = exact_characteristic(a, n), g;
    g.n = 3, g.base = p.base - 1;
    g.c[2] = p.c[2].shifted(1);
    g.c[1] = p.c[2] * p.c[2] + p.c[1];
    g.c[0] = p.c[1] * p.c[2] - p.c[0];
    return g;
}

// ---- eigenvalues -------------------------------------------------------------------------------------


// An eigenvalue in the matrix's own units (what is returned) and at the unit scale 2^e of the
// matrix as stored, to double-double (what the vectors take).
struct Eigenvalue {
    double value = 0.0;
    DD unit;
};
Eigenvalue from_stored(double x, int e) { return {x, {times_power_of_two(x, -e), 0.0}}; }

// The matrix D⁻¹·A·D for powers of two D that bring each row's and column's off-diagonal sums
// near each other: the same characteristic polynomial exactly (no entry leaves the normal range,
// or it is left as it is), its entries within a narrower span where A is graded.
Small<double> balanced(const Small<double>& m) {
    Small<double> b = m;
    const size_t n = m.n;
    int d[3] = {0, 0, 0};
    for (int sweep = 0; sweep < 8; ++sweep) {
        bool moved = false;
        for (size_t i = 0; i < n; ++i) {
            double row = 0.0, col = 0.0;
            for (size_t j = 0; j < n; ++j)
                if (j != i) row += std::fabs(b.a[i][j]), col += std::fabs(b.a[j][i]);
            if (row == 0.0 || col == 0.0) continue;
            const int k = (exponent_of(col, 0) - exponent_of(row, 0)) / 2;  // row·2^k, column·2^-k
            if (k == 0) continue;
            for (size_t j = 0; j < n; ++j)
                if (j != i) b.a[i][j] = times_power_of_two(b.a[i][j], k), b.a[j][i] = times_power_of_two(b.a[j][i], -k);
            d[i] += k, moved = true;
        }
        if (!moved) break;
    }
    for (size_t i = 0; i < n; ++i)  // exact only where no entry leaves the normal range
        for (size_t j = 0; j < n; ++j)
            if ((m.a[i][j] != 0.0 && !(std::fabs(b.a[i][j]) >= 0x1p-1022 && std::fabs(b.a[i][j]) <= DBL_MAX)) ||
                times_power_of_two(b.a[i][j], d[j] - d[i]) != m.a[i][j])
                return m;
    return b;
}

// The problem of a block's characteristic polynomial: at unit scale 2^unit (T = DD), or in its own
// units with exponents carried.
template <class T>
Problem<T> characteristic_problem(const double (&a)[3][3], int n, int unit, bool symmetric) {
    Problem<T> pb;
    pb.n = n, pb.form = Form::Roots, pb.unit = unit, pb.real = symmetric, pb.exact = exact_characteristic, pb.stored = &a;
    problem_coefficients<T>(a, n, unit, [](const auto& x, int k, auto* c) { characteristic(x, k, c); }, pb.c);
    return pb;
}

// The eigenvalues of an irreducible block (finite, as stored: `a`; its unit scale 2^unit where
// T = DD), largest first, in own units and at the unit scale 2^e of the matrix the vectors take;
// false where complex. A pair whose imaginary part is below 2^tau_exponent counts as a double
// root. The search's steps, where the fast path has not settled every root.
template <class T>
bool searched_values(const double (&a)[3][3], int n, bool symmetric, int unit, int tau_exponent, int e, Eigenvalue* w) {
    const Problem<T> pb = characteristic_problem<T>(a, n, unit, symmetric);
    double x[3];
    DD fine[3];
    int kind = 1;  // all real: symmetric, or the discriminant's sign
    if (!symmetric) {
        kind = sign_of(discriminant(pb.c, n));
        if (kind == 0) kind = discriminant(exact_characteristic(a, n).c, n).sign();
    }
    T r[3];
    approximate(pb.c, n, r, kind >= 0);
    bool framed = false;  // with exponents carried, each root in a frame of its scale first
    if constexpr (std::is_same_v<T, Scaled>) framed = kind > 0 && framed_roots(pb.c, n, Form::Roots, r, x, fine);
    if (kind >= 0 && !framed) {
        RootSearch<T> search(pb, Kind::AllReal);
        for (int i = 0; i < n; ++i) {
            x[i] = search.find(i, result_of(Form::Roots, 0.0, r[i], unit, nullptr), &fine[i]);
            if constexpr (std::is_same_v<T, DD>)
                if (std::fabs(x[i]) < DBL_MIN) {  // its midpoints, at unit scale, bound it
                    const auto at_unit_scale = [&](double y) { return times_power_of_two(y, -unit); };
                    const double below = std::nextafter(x[i], -HUGE_VAL), above = std::nextafter(x[i], HUGE_VAL);
                    fine[i] = polished(pb.c, n, fine[i], 0.5 * (at_unit_scale(x[i]) + at_unit_scale(below)),
                                       0.5 * (at_unit_scale(x[i]) + at_unit_scale(above)));
                }
        }
    } else if (kind < 0) {
        // a complex pair: answered only where its imaginary part is below τ = 2^tau_exponent
        const Bounded<T> t2 = exactly(number<T>(1.0, 2 * (tau_exponent - unit)));
        int beyond = sign_of(pair_beyond(pb.c, n, t2));
        if (beyond == 0) {
            ExactPolynomial p = exact_characteristic(a, n);
            const int base = std::min(p.base, tau_exponent);
            for (int k = 0; k < n; ++k) p.c[k] = p.c[k].shifted((n - k) * (p.base - base));
            beyond = pair_beyond(p.c, n, Exact(1.0, 0).shifted(2 * (tau_exponent - base))).sign();
        }
        if (beyond >= 0) return false;
        if (n == 2) {  // the real part (a00 + a11)/2, rounded once
            const DD t = two_sum(a[0][0], a[1][1]);
            x[0] = x[1] = rounded_at_scale(t, -1);
            fine[0] = fine[1] = times_power(t, -1 - unit);
        } else {
            x[0] = RootSearch<T>(pb, Kind::OneReal).find(0, result_of(Form::Roots, 0.0, r[0], unit, nullptr), &fine[0]);
            Problem<T> g = pb;
            g.exact = exact_pair_part;
            pair_part(pb.c, g.c);
            T s[3];
            approximate(g.c, 3, s);
            x[1] = x[2] = RootSearch<T>(g, Kind::OneReal).find(0, result_of(Form::Roots, 0.0, s[0], unit, nullptr), &fine[1]);
            fine[2] = fine[1];
        }
    }
    for (int i = 0; i < n; ++i) w[i] = {x[i], times_power(fine[i], unit - e)};
    sort_down(w, size_t(n), [](const Eigenvalue& v) { return v.value; });
    return true;
}

// The search, compiled apart from the callers' copies for each CPU level (which take in
// everything they call): once with fused multiply-adds and once without.
TVK_CLONED_FOR_V3 bool searched_values(
    const double (&a)[3][3], int n, bool symmetric, bool carried, int unit, int tau_exponent, int e, Eigenvalue* w) {
    return carried ? searched_values<Scaled>(a, n, symmetric, 0, tau_exponent, e, w)
                : searched_values<DD>(a, n, symmetric, unit, tau_exponent, e, w);
}

// The closed forms' eigenvalues of a matrix with an infinity or NaN, which they carry; false
// where they call them complex.
[[gnu::noinline]] bool closed_values(const Small<double>& m, bool symmetric, double* x) {
    const auto& a = m.a;
    if (m.n == 2) {
        double tr = a[0][0] + a[1][1], dd = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        if (dd * 4.0 > tr * tr && !symmetric) return false;
        double s = std::sqrt(dd * (-4.0) + tr * tr);
        x[0] = (tr + s) * 0.5, x[1] = (tr - s) * 0.5;
        return true;
    }
    const double tr = (a[0][0] + a[1][1]) + a[2][2];
    const double c1 = ((a[0][0] * a[2][2] - a[0][2] * a[2][0]) + (a[0][0] * a[1][1] - a[1][0] * a[0][1])) +
                      (a[1][1] * a[2][2] - a[2][1] * a[1][2]);
    return closed_roots(tr, c1, det3(a), x, symmetric);
}

// The values of an irreducible block as stored (unit scale 2^e for the vectors): at the block's own
// unit scale where its balanced entries span what that holds, else with exponents carried.
bool irreducible_values(const Small<double>& block, const Small<double>& at_unit, int eb, bool symmetric, int tau_exponent,
                        int e, Eigenvalue* w) {
    const int n = int(block.n);
    if (!symmetric && !narrow(block, eb)) {  // balanced where the entries span more than unit scale holds
        const Small<double> b = balanced(block);
        Small<double> unit = b;
        const int e_balanced = to_unit_scale(unit);
        if (narrow(b, e_balanced)) return irreducible_values(b, unit, e_balanced, symmetric, tau_exponent, e, w);
        return searched_values(b.a, n, symmetric, true, e_balanced, tau_exponent, e, w);
    }
    const bool carried = !narrow(block, eb);
    double x[3];
    DD fine[3];
    if (!carried && fast_path<Form::Roots>(at_unit.a, n, characteristic<Swift>, eb, symmetric, x, fine)) {
        for (int i = 0; i < n; ++i) w[i] = {x[i], times_power(fine[i], eb - e)};
        return true;
    }
    return searched_values(block.a, n, symmetric, carried, eb, tau_exponent, e, w);
}

// The eigenvalues of the matrix as stored (`stored`; `m` is it at unit scale, divided by 2^e),
// largest first; false where they are complex.
bool eigenvalues(const Small<double>& stored, const Small<double>& m, int e, bool symmetric, Eigenvalue* w) {
    const auto& a = stored.a;
    if (!all_finite(&a[0][0], 9)) {
        double x[3];
        if (!closed_values(m, symmetric, x)) return false;
        for (size_t i = 0; i < m.n; ++i) w[i] = {times_power_of_two(x[i], e), {x[i], 0.0}};
        return true;
    }
    const int tau_exponent = e - 42;  // 2^-42 of the largest entry's binade: below 1e-12 of it
    if (m.n == 3) {
        if (size_t s = split_index(a); s < 3) {
            const Small<double> block = block_apart(a, s);
            Small<double> unit = block;
            const int eb = to_unit_scale(unit);
            if (!irreducible_values(block, unit, eb, symmetric, tau_exponent, e, w)) return false;
            w[2] = from_stored(a[s][s], e);
            sort_down(w, 3, [](const Eigenvalue& x) { return x.value; });
            return true;
        }
    } else if (a[0][1] == 0.0 || a[1][0] == 0.0) {  // triangular: the diagonal
        const bool first = a[0][0] >= a[1][1];
        w[0] = from_stored(first ? a[0][0] : a[1][1], e), w[1] = from_stored(first ? a[1][1] : a[0][0], e);
        return true;
    }
    return irreducible_values(stored, m, e, symmetric, tau_exponent, e, w);
}

// ---- eigenvectors ------------------------------------------------------------------------------------

using Vec3 = std::array<double, 3>;

double dot(const Vec3& x, const Vec3& y) { return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2]; }
Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
// v of unit length: divided by its largest component before anything is squared.
Vec3 unit_vector(Vec3 v) {
    const double top = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (!(top > 0.0)) return v;
    for (double& x : v) x = x / top;
    const double inverse = 1.0 / std::sqrt(dot(v, v));
    for (double& x : v) x = x * inverse;
    return v;
}

// The direction the closed formulas give an eigenvector of λ, which only orients the vectors:
// (a01, λ − a00), or (λ − a11, a10) where that is within 1e-12 of zero; for 3x3, the first cross
// product of rows of A − λI (r0×r1, r0×r2, then r1×r2) longer than 1e-12.
Vec3 orientation(const double (&a)[3][3], int n, double l) {
    if (n == 2) {
        if (std::fabs(a[0][1]) > 1e-12 || std::fabs(l - a[0][0]) > 1e-12) return {a[0][1], l - a[0][0], 0.0};
        return {l - a[1][1], a[1][0], 0.0};
    }
    const Vec3 r[3] = {{a[0][0] - l, a[0][1], a[0][2]}, {a[1][0], a[1][1] - l, a[1][2]}, {a[2][0], a[2][1], a[2][2] - l}};
    for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}}) {
        const Vec3 c = cross(r[i], r[j]);
        if (dot(c, c) > 1e-24) return c;
    }
    return cross(r[1], r[2]);
}
Vec3 oriented(Vec3 v, const double (&a)[3][3], int n, double l) {
    if (dot(v, orientation(a, n, l)) < 0.0)
        for (double& x : v) x = -x;
    return v;
}

// A − λI eliminated with complete pivoting: the pivots' rows and columns in order, and U.
struct Elimination {
    int n = 3, rank = 0, row[3] = {0, 1, 2}, col[3] = {0, 1, 2};
    double u[3][3] = {};
};
// A pivot within this share of the largest entry of A − λI (or of |λ|) is zero to rounding: the
// elimination's own rounding and λ's leave no more where the exact pivot is zero.
constexpr double PIVOT_ROUNDING = 0x1p-48;
Elimination eliminate(const double (&a)[3][3], int n, DD l) {
    Elimination el;
    el.n = n;
    double b[3][3], largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            b[i][j] = i == j ? (two_sum(a[i][i], -l.hi) + (-l.lo)).hi : a[i][j];
            largest = std::max(largest, std::fabs(b[i][j]));
        }
    const double zero = PIVOT_ROUNDING * std::max(largest, std::fabs(l.hi));
    for (int k = 0; k < n; ++k) {
        int pi = k, pj = k;  // the largest of what is left
        for (int i = k; i < n; ++i)
            for (int j = k; j < n; ++j)
                if (std::fabs(b[el.row[i]][el.col[j]]) > std::fabs(b[el.row[pi]][el.col[pj]])) pi = i, pj = j;
        std::swap(el.row[k], el.row[pi]), std::swap(el.col[k], el.col[pj]);
        const double pivot = b[el.row[k]][el.col[k]];
        if (k == n - 1 || !(std::fabs(pivot) > zero)) break;
        el.rank = k + 1;
        for (int i = k + 1; i < n; ++i) {
            const double f = b[el.row[i]][el.col[k]] / pivot;
            for (int j = k + 1; j < n; ++j) b[el.row[i]][el.col[j]] -= f * b[el.row[k]][el.col[j]];
        }
    }
    // U in the final order of the columns (a pivot row is not changed after its step)
    for (int k = 0; k < n; ++k)
        for (int j = k; j < n; ++j) el.u[k][j] = b[el.row[k]][el.col[j]];
    return el;
}

// The null vector of A − λI: the last pivot's column set to 1 and the others from U.
Vec3 null_vector(const Elimination& el) {
    double y[3] = {0.0, 0.0, 0.0};
    const int n = el.n, free = std::min(el.rank, n - 1);
    y[free] = 1.0;
    for (int k = free - 1; k >= 0; --k) {
        double s = 0.0;
        for (int j = k + 1; j <= free; ++j) s += el.u[k][j] * y[j];
        y[k] = -s / el.u[k][k];
    }
    Vec3 x{0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j) x[el.col[j]] = y[j];
    return unit_vector(x);
}

// The eigenvectors of a symmetric matrix by orthogonal transformations, orthonormal to rounding
// whatever the spectrum: the vector of the eigenvalue set apart from the other two (the null
// vector of A − λI), the reflection that takes a unit axis to it (its other two columns span
// the rest), and the rotation that makes A diagonal on those two. Columns in the order of the
// eigenvalues w.
void symmetric_vectors(const double (&a)[3][3], int n, const Eigenvalue* w, Vec3* v) {
    auto rotate = [&](const Vec3& x, const Vec3& y, double bxx, double bxy, double byy, Vec3* out) {
        double c = 1.0, s = 0.0, t = 0.0;
        if (bxy != 0.0) {
            const Rotation r = zeroing_rotation(bxx, byy, bxy);
            c = r.c, s = r.s, t = r.t;
        }
        const Vec3 p = {c * x[0] - s * y[0], c * x[1] - s * y[1], c * x[2] - s * y[2]};
        const Vec3 q = {s * x[0] + c * y[0], s * x[1] + c * y[1], s * x[2] + c * y[2]};
        // p's eigenvalue bxx − t·bxy first where it is the larger: their difference
        // (bxx − byy) − 2t·bxy has terms of one sign (t·bxy takes that of byy − bxx), so that
        // its sign is exact where the two eigenvalues round to one double
        const bool first = (bxx - byy) - 2.0 * t * bxy >= 0.0;
        out[0] = first ? p : q, out[1] = first ? q : p;
    };
    if (n == 2) {
        rotate({1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, a[0][0], a[0][1], a[1][1], v);
        return;
    }
    const int alone = w[0].value - w[1].value >= w[1].value - w[2].value ? 0 : 2;
    const Vec3 x = null_vector(eliminate(a, 3, w[alone].unit));
    // H = I − 2uuᵀ/uᵀu with u = x − s·e_k (s = ±1 against x_k, k its largest component): H·e_k = s·x
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(x[i]) > std::fabs(x[k])) k = i;
    Vec3 u = x;
    u[k] -= x[k] >= 0.0 ? -1.0 : 1.0;  // u_k = x_k + sign(x_k), no cancellation
    const double f = 2.0 / dot(u, u);
    Vec3 h[2];
    for (int c = 0, j = 0; j < 3; ++j) {
        if (j == k) continue;
        for (int i = 0; i < 3; ++i) h[c][i] = (i == j ? 1.0 : 0.0) - f * u[i] * u[j];
        ++c;
    }
    auto times_a = [&](const Vec3& y) {
        return Vec3{dot({a[0][0], a[0][1], a[0][2]}, y), dot({a[1][0], a[1][1], a[1][2]}, y), dot({a[2][0], a[2][1], a[2][2]}, y)};
    };
    const Vec3 a0 = times_a(h[0]), a1 = times_a(h[1]);
    Vec3 pair[2];
    rotate(h[0], h[1], dot(h[0], a0), (dot(h[0], a1) + dot(h[1], a0)) * 0.5, dot(h[1], a1), pair);
    v[alone] = x;
    v[alone == 0 ? 1 : 0] = pair[0], v[alone == 0 ? 2 : 1] = pair[1];
}

// Two orthonormal vectors of the plane orthogonal to the first pivot's row (A − λI of rank one).
void plane(const double (&a)[3][3], const Elimination& el, DD l, Vec3* v) {
    const int r0 = el.row[0];
    Vec3 r = {a[r0][0], a[r0][1], a[r0][2]};
    r[r0] = (two_sum(a[r0][r0], -l.hi) + (-l.lo)).hi;
    r = unit_vector(r);
    int axis = 0;  // the axis the row leans on least
    for (int i = 1; i < 3; ++i)
        if (std::fabs(r[i]) < std::fabs(r[axis])) axis = i;
    Vec3 e{0.0, 0.0, 0.0};
    e[axis] = 1.0;
    v[0] = unit_vector(cross(r, e));
    v[1] = unit_vector(cross(r, v[0]));
}

// The vectors of a matrix that is not symmetric: each distinct value's null vectors, for a value
// repeated with a null space of two (or three) dimensions as many independent ones.
void null_vectors(const double (&a)[3][3], int n, const Eigenvalue* w, Vec3* v) {
    for (int j = 0; j < n;) {
        int count = 1;
        while (j + count < n && w[j + count].value == w[j].value) ++count;
        const Elimination el = eliminate(a, n, w[j].unit);
        Vec3 found[3];
        if (count > 1 && el.rank == 0) {
            for (int i = 0; i < n; ++i) found[i] = {double(i == 0), double(i == 1), double(i == 2)};
        } else if (count > 1 && el.rank == 1 && n == 3) {
            plane(a, el, w[j].unit, found);
            found[2] = found[1];
        } else {
            found[0] = found[1] = found[2] = null_vector(el);
        }
        for (int i = 0; i < count; ++i) v[j + i] = found[i];
        j += count;
    }
}

// The closed formulas' vectors of a 2x2 matrix with an infinity or NaN, which they carry.
void closed_vectors2(const double (&a)[3][3], const Eigenvalue* w, Vec3* v) {
    for (int j = 0; j < 2; ++j) {
        const double l = w[j].unit.hi;
        double x = a[0][1], y = l - a[0][0];
        if (!(std::fabs(x) > 1e-12 || std::fabs(y) > 1e-12)) x = l - a[1][1], y = a[1][0];
        const double len = std::sqrt(x * x + y * y), inverse = 1.0 / len;
        v[j] = {x * inverse, y * inverse, 0.0};
    }
}

Array values_of(const Eigenvalue* w, size_t n) {
    Array out = Array::uninitialized(Shape{n});
    for (size_t i = 0; i < n; ++i) out.origin()[i] = w[i].value;
    return out;
}

// The matrix as stored and at unit scale (divided by 2^e), for `name`'s errors.
struct Loaded {
    Small<double> stored, m;
    int e = 0;
};
Loaded load_eigen(const Array& a, const char* name) {
    check_small_square(a, name);
    Loaded x;
    x.stored = x.m = load(a);
    x.e = to_unit_scale(x.m);
    return x;
}

std::tuple<Array, Array> small_eig(const Array& a) {
    Loaded x = load_eigen(a, "eig");
    const Small<double>& m = x.m;
    const int n = int(m.n);
    Eigenvalue w[3];
    double v[9];
    const bool symmetric = is_symmetric(x.stored);
    bool real = false;
    at_scalar_cpu_level([&] {
        real = eigenvalues(x.stored, m, x.e, symmetric, w);
        if (!real) return;
        Vec3 col[3];
        if (!all_finite(&m.a[0][0], 9)) {  // the closed formulas, which carry infinities and NaNs
            if (n == 3) std::fill(v, v + 9, std::numeric_limits<double>::quiet_NaN());
            if (n == 3) return;
            closed_vectors2(m.a, w, col);
        } else {
            if (symmetric) symmetric_vectors(m.a, n, w, col);
            else null_vectors(m.a, n, w, col);
            for (int j = 0; j < n; ++j) col[j] = oriented(col[j], m.a, n, w[j].unit.hi);
        }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) v[i * n + j] = col[j][i];
    });
    if (!real) throw_value_error("eig does not support complex eigenvalues");
    return {values_of(w, size_t(n)), from_rows(size_t(n), size_t(n), v)};
}

}  // namespace

std::tuple<Array, Array> eig(const Array& a) { return small_eig(a); }

std::tuple<Array, Array> eigh(const Array& a) {
    check_small_square(a, "eigh");
    return small_eig(a);
}

Array eigvals(const Array& a) {
    Loaded x = load_eigen(a, "eigvals");
    Eigenvalue w[3];
    bool real = false;
    at_scalar_cpu_level([&] { real = eigenvalues(x.stored, x.m, x.e, is_symmetric(x.stored), w); });
    if (!real) throw_value_error("eigvals does not support complex eigenvalues");
    return values_of(w, x.m.n);
}

}  // namespace tvk::linalg
