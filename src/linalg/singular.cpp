// Singular values of 2x2 and 3x3 matrices, and the decomposition of a 2x2 one: the contract and
// the routes are stated at svd and svdvals (end of file).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <tuple>

#include "core/cpu_level.h"
#include "core/errors.h"
#include "linalg/settle.h"
#include "linalg/root_search.h"
#include "linalg/small.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

namespace {

inline double non_negative(double v) { return v < 0.0 ? 0.0 : v; }

// det(μ·I − AᵀA) = μ^n + c[n−1]·μ^(n−1) + … + c[0], from A, in any arithmetic (an object, as the
// eigenvalues' polynomial is).
struct GramCharacteristic {
    template <class Entry, class Num>
    [[gnu::always_inline]] void operator()(const Entry (&a)[3][3], int n, Num* c) const {
        Num squares = a[0][0] * a[0][0];
        for (int i = 0; i < n; ++i)
            for (int j = i == 0 ? 1 : 0; j < n; ++j) squares = squares + a[i][j] * a[i][j];
        c[n - 1] = -squares;
        if (n == 2) {
            const Num det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
            c[0] = det * det;
            return;
        }
        Num minors, det;
        static constexpr int NEXT[3] = {1, 2, 0}, AFTER[3] = {2, 0, 1};
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
            for (int j = 0; j < 3; ++j) {
                const int i1 = NEXT[i], i2 = AFTER[i], j1 = NEXT[j], j2 = AFTER[j];
                const Num minor = a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1];
                minors = i + j == 0 ? minor * minor : minors + minor * minor;
                if (i == 0) det = j == 0 ? minor * a[0][0] : det + minor * a[0][j];
            }
        c[1] = minors;
        c[0] = -(det * det);
    }
};
constexpr GramCharacteristic gram_characteristic;

ExactPolynomial exact_gram(const double (&a)[3][3], int n) { return exact_polynomial(a, n, Form::Squares, gram_characteristic); }


// The search's steps, where the fast path has not settled every value (at the unit scale 2^unit
// where the entries lie within the span it holds).
TVK_CLONED_FOR_V3 void searched_singular(const double (&a)[3][3], int n, bool narrow_span, int unit, double* sigma) {
    search_all(problem_of(a, n, Form::Squares, narrow_span, unit, gram_characteristic,
                          exact_gram),
               sigma, nullptr);
}

// Whether every singular value of a block about c·I (c its first diagonal entry, a normal double
// below the largest) rounds to |c|: each lies within ‖A − c·I‖₂ of |c| (Weyl), which n times
// its largest entry bounds (the diagonal's differences exact), rounded up; below both half gaps
// beside |c|, none reaches a midpoint.
bool in_one_cell(const Small<double>& block) {
    const int n = int(block.n);
    const double c = std::fabs(block.a[0][0]);
    if (!(c >= 0x1p-1021 && c < DBL_MAX)) return false;
    double largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const DD d = i == j ? two_sum(block.a[i][i], -block.a[0][0]) : DD{block.a[i][j], 0.0};
            if (d.lo != 0.0) return false;
            largest = std::max(largest, std::fabs(d.hi));
        }
    const HalfGaps half = half_gaps(c);  // halved exactly: c is normal
    return n * largest * (1.0 + 0x1p-50) < std::min(half.below, half.above);
}

// A 2x2 matrix's singular values (at unit scale 2^e), each rounded where the closed form settles
// it: 2σ = P ± Q, P = √((a + d)² + (c − b)²) and Q = √((a − d)² + (b + c)²) (σ1² + σ2² and
// σ1·σ2 = ad − bc check it), in double-double. Each sum of two entries exact, its square within
// PRODUCT_ROUNDING, the sum of two squares within 3u² more, the root within SQRT_ROUNDING and half
// of that: P and Q within 2^-102 of themselves; P ± Q within 3u² of P + Q besides: within 2^-101
// of P + Q, doubled for the rounding of the bound itself. Where P and Q are at least 2^-450 what the
// squares' low parts lose below the range is far below that, and the last few operations lose
// UNDERFLOW_LOSS each at most. False where a value is not settled so (the smaller far below the
// larger, one beyond the normal range), for the routes that follow.
bool closed_pair(const double (&a)[3][3], int e, double* sigma) {
    const DD terms[4] = {two_sum(a[0][0], a[1][1]), two_sum(a[1][0], -a[0][1]), two_sum(a[0][0], -a[1][1]),
                         two_sum(a[0][1], a[1][0])};
    auto hypot_of = [](const DD& x, const DD& y, DD& r) {
        if (!(std::max(std::fabs(x.hi), std::fabs(y.hi)) >= 0x1p-450)) return false;
        r = sqrt(add_loose(x * x, y * y));
        return true;
    };
    DD P, Q;
    if (!hypot_of(terms[0], terms[1], P) || !hypot_of(terms[2], terms[3], Q)) return false;
    const double error = 0x1p-101 * (magnitude(P) + magnitude(Q)) + 16 * UNDERFLOW_LOSS;
    for (int i = 0; i < 2; ++i) {
        const DD twice = fabs(add_loose(P, i == 0 ? Q : -Q));
        if (!rounds_within({twice.hi * 0.5, twice.lo * 0.5}, error, e, sigma[i])) return false;
    }
    return true;
}

// The singular values of a block (finite, as stored), largest first, in its own units: the fast
// path at its unit scale, then the search.
void block_singular(const Small<double>& block, const Small<double>& unit, int e, double* sigma) {
    const int n = int(block.n);
    if (n == 2 && closed_pair(unit.a, e, sigma)) return;
    const bool narrow_span = narrow(block, e);
    DD fine[3];
    // the cheaper evaluation: no vector is taken from the fine parts
    if (fast_path<Form::Squares, false, true>(unit.a, n, gram_characteristic, e, 0.0, true, narrow_span, sigma, fine)) return;
    if (in_one_cell(block)) {
        std::fill(sigma, sigma + n, std::fabs(block.a[0][0]));
        return;
    }
    // a symmetric block's values are its eigenvalues' magnitudes, exactly (and so their
    // roundings): the eigenvalues' routes hold them where AᵀA's polynomial, its spread squared,
    // does not (a cluster about a diagonal entry among them)
    double x[3];
    if (symmetric_eigenvalues(block.a, size_t(n), x)) {
        for (int i = 0; i < n; ++i) sigma[i] = std::fabs(x[i]);
        sort_down(sigma, size_t(n), [](double v) { return v; });
        return;
    }
    searched_singular(block.a, n, narrow_span, e, sigma);
}

// The zero structure of a stored 3x3 matrix, read before any scaling (a unit scale may take a
// small entry to zero): one with at most one nonzero entry in each row and column has those
// entries' magnitudes for singular values, exactly; one whose row and column s are zero beside
// the diagonal has |a_ss| and those of the 2x2 block left. The index s, 3 for the first, or 4
// for neither.
size_t zero_structure(const double (&a)[3][3]) {
    if (std::none_of(&a[0][0], &a[0][0] + 9, [](double v) { return v == 0.0; })) return 4;
    bool scattered = true;
    for (size_t i = 0; i < 3; ++i) {
        size_t row = 0, column = 0;
        for (size_t j = 0; j < 3; ++j) row += a[i][j] != 0.0, column += a[j][i] != 0.0;
        scattered &= row <= 1 && column <= 1;
    }
    if (scattered) return 3;
    for (size_t s = 0; s < 3; ++s) {
        size_t i = (s + 1) % 3, j = (s + 2) % 3;
        if (a[s][i] == 0.0 && a[s][j] == 0.0 && a[i][s] == 0.0 && a[j][s] == 0.0) return s;
    }
    return 4;
}

// The singular values of a finite matrix as stored, largest first.
void singular_values(const Small<double>& stored, const Small<double>& unit, int e, double* sigma) {
    const auto& a = stored.a;
    const size_t n = stored.n;
    const bool scattered = n == 2 ? (a[0][1] == 0.0 && a[1][0] == 0.0) || (a[0][0] == 0.0 && a[1][1] == 0.0) : false;
    const size_t s = n == 3 ? zero_structure(a) : scattered ? 3 : 4;
    if (s == 3) {
        for (size_t i = 0; i < n; ++i) sigma[i] = std::max({std::fabs(a[i][0]), std::fabs(a[i][1]), std::fabs(a[i][2])});
    } else if (s < 3) {
        const Small<double> block = block_apart(a, s);
        Small<double> block_unit = block;
        const int eb = to_unit_scale(block_unit);
        block_singular(block, block_unit, eb, sigma);
        sigma[2] = std::fabs(a[s][s]);
    } else {
        block_singular(stored, unit, e, sigma);
        return;
    }
    sort_down(sigma, n, [](double x) { return x; });
}

// The closed form's coefficients of the characteristic polynomial of AᵀA, in doubles: through
// AᵀA's elements, its trace, the sum of its principal minors and its determinant.
void gram_coefficients(const double (&x)[3][3], double* c) {
    double c00 = x[2][0] * x[2][0] + (x[1][0] * x[1][0] + x[0][0] * x[0][0]);
    double c11 = x[2][1] * x[2][1] + (x[1][1] * x[1][1] + x[0][1] * x[0][1]);
    double c22 = x[2][2] * x[2][2] + (x[1][2] * x[1][2] + x[0][2] * x[0][2]);
    double c01 = x[2][1] * x[2][0] + (x[1][0] * x[1][1] + x[0][1] * x[0][0]);
    double c02 = x[2][0] * x[2][2] + (x[0][0] * x[0][2] + x[1][2] * x[1][0]);
    double c12 = x[2][1] * x[2][2] + (x[0][1] * x[0][2] + x[1][2] * x[1][1]);
    c[0] = (c00 + c11) + c22;
    c[1] = ((((c00 * c11 - c01 * c01) + c00 * c22) - c02 * c02) + c11 * c22) - c12 * c12;
    c[2] = (c12 * c01 - c11 * c02) * c02 + ((c11 * c22 - c12 * c12) * c00 - (c22 * c01 - c02 * c12) * c01);
}

// The closed form's singular values through AᵀA, for a matrix with an infinity or NaN,
// which it carries.
[[gnu::noinline]] void closed_singular3(const double (&x)[3][3], double* out) {
    double c[3], mu[3];
    gram_coefficients(x, c);
    closed_roots(c[0], c[1], c[2], mu, true);
    for (size_t i = 0; i < 3; ++i) out[i] = std::sqrt(non_negative(mu[i]));
}

// A 2x2 decomposition A = U·diag(s)·Vt, the matrices row-major.
struct Svd2 {
    double u[4], s[2], vt[4];
};

// The closed form through the eigenvectors of AᵀA. Out of line: which of two NaNs an operation
// passes on follows the operand order the compiler picks, which inlined code would change with
// whatever surrounds it.
[[gnu::noinline]] Svd2 svd_closed(const double (&a)[3][3]) {
    double a00 = a[0][0], a01 = a[0][1], a10 = a[1][0], a11 = a[1][1];
    double b11 = a10 * a10 + a00 * a00, b12 = a10 * a11 + a00 * a01, b22 = a11 * a11 + a01 * a01;
    double T = b11 + b22, D = b22 * b11 - b12 * b12;
    double s = std::sqrt(non_negative(D * (-4.0) + T * T));
    double mu1 = (T + s) * 0.5, mu2 = (T - s) * 0.5;
    double v[2][2];
    if (std::fabs(b12) > 1e-12) {
        v[0][0] = b12, v[0][1] = mu1 - b11;
        v[1][0] = b12, v[1][1] = mu2 - b11;
    } else if (b11 >= b22) {
        v[0][0] = 1.0, v[0][1] = 0.0, v[1][0] = 0.0, v[1][1] = 1.0;
    } else {
        v[0][0] = 0.0, v[0][1] = 1.0, v[1][0] = 1.0, v[1][1] = 0.0;
    }
    for (auto& r : v) {
        double len = std::sqrt(r[1] * r[1] + r[0] * r[0]);
        r[0] = r[0] / len;
        r[1] = r[1] / len;
    }
    double sigma[2] = {std::sqrt(non_negative(mu1)), std::sqrt(non_negative(mu2))};
    double u[2][2];
    for (size_t i = 0; i < 2; ++i) {
        double x = v[i][0], y = v[i][1];
        double ux = 0.0, uy = 0.0, len = 0.0;
        if (sigma[i] != 0.0) {
            ux = (a00 * x + a01 * y) / sigma[i];
            uy = (a10 * x + a11 * y) / sigma[i];
            len = std::sqrt(uy * uy + ux * ux);
        }
        if (len == 0.0) {
            // A zero singular value leaves its left vector free: complete the orthonormal
            // pair (the first one, when A is zero, is the first axis).
            if (i == 0) ux = 1.0, uy = 0.0;
            else ux = -u[0][1], uy = u[0][0];
            len = 1.0;
        }
        u[i][0] = ux / len;
        u[i][1] = uy / len;
    }
    return {{u[0][0], u[1][0], u[0][1], u[1][1]}, {sigma[0], sigma[1]}, {v[0][0], v[0][1], v[1][0], v[1][1]}};
}

// The vectors of a 2x2 matrix (at unit scale) from two rotations: G1 from the left makes it
// symmetric (G1ᵀA = M), G2 makes M diagonal (G2ᵀ·M·G2 = D), so that A = (G1·G2)·D·G2ᵀ; a negative
// diagonal element turns its column of U. Orthonormal to the rounding of the cosines and sines,
// whatever the values. Each pair oriented as the closed formulas' right vector (b12, μ − b11), or
// the axes where |b12| is within 1e-12 of zero.
Svd2 rotated_svd(const double (&a)[3][3], const double* sigma) {
    const double x = a[0][0] + a[1][1], y = a[1][0] - a[0][1], r = std::hypot(x, y);
    const double c1 = r > 0.0 ? x / r : 1.0, s1 = r > 0.0 ? y / r : 0.0;
    const double m00 = c1 * a[0][0] + s1 * a[1][0], m01 = c1 * a[0][1] + s1 * a[1][1];
    const double m10 = c1 * a[1][0] - s1 * a[0][0], m11 = c1 * a[1][1] - s1 * a[0][1];
    const double off = (m01 + m10) * 0.5;
    double c2 = 1.0, s2 = 0.0, d[2] = {m00, m11};
    if (off != 0.0) {
        const auto rot = zeroing_rotation(m00, m11, off);
        c2 = rot.c, s2 = rot.s;
        d[0] = m00 - rot.t * off, d[1] = m11 + rot.t * off;
    }
    // G1·G2 and G2 as columns: p = (c2, −s2), q = (s2, c2) of G2
    double v[2][2] = {{c2, -s2}, {s2, c2}};
    double u[2][2] = {{c1 * c2 + s1 * s2, s1 * c2 - c1 * s2}, {c1 * s2 - s1 * c2, s1 * s2 + c1 * c2}};
    const int first = std::fabs(d[0]) >= std::fabs(d[1]) ? 0 : 1;
    const double b11 = a[1][0] * a[1][0] + a[0][0] * a[0][0], b12 = a[1][0] * a[1][1] + a[0][0] * a[0][1];
    const double b22 = a[1][1] * a[1][1] + a[0][1] * a[0][1];
    Svd2 out;
    for (int i = 0; i < 2; ++i) {
        const int k = i == 0 ? first : 1 - first;
        double ui[2] = {u[k][0], u[k][1]}, vi[2] = {v[k][0], v[k][1]};
        if (d[k] < 0.0) ui[0] = -ui[0], ui[1] = -ui[1];
        const double mu = sigma[i] * sigma[i];
        double ref[2] = {b12, mu - b11};
        if (!(std::fabs(b12) > 1e-12)) ref[0] = (i == 0) == (b11 >= b22) ? 1.0 : 0.0, ref[1] = 1.0 - ref[0];
        if (vi[0] * ref[0] + vi[1] * ref[1] < 0.0) ui[0] = -ui[0], ui[1] = -ui[1], vi[0] = -vi[0], vi[1] = -vi[1];
        out.u[i] = ui[0], out.u[2 + i] = ui[1];
        out.vt[2 * i] = vi[0], out.vt[2 * i + 1] = vi[1];
        out.s[i] = sigma[i];
    }
    return out;
}

// The decomposition of a 2x2 matrix with at most one nonzero entry in each row and column, as the
// formulas give it there, exactly: the right vectors the axes in the order of the values (the
// first column's where it is at least as large), each left vector its column of A over its
// value, a signed axis; a zero value's left vector completes the pair, (−u1y, u1x).
Svd2 scattered_svd(const double (&a)[3][3]) {
    const double size[2] = {std::fabs(a[0][0]) + std::fabs(a[1][0]), std::fabs(a[0][1]) + std::fabs(a[1][1])};
    const int first = size[0] >= size[1] ? 0 : 1;
    auto sign = [](double x) { return x == 0.0 ? 0.0 : std::copysign(1.0, x); };
    double u[2][2] = {{1.0, 0.0}, {0.0, 1.0}};
    Svd2 out;
    for (int i = 0; i < 2; ++i) {
        const int j = i == 0 ? first : 1 - first;
        out.vt[2 * i] = j == 0 ? 1.0 : 0.0, out.vt[2 * i + 1] = j == 1 ? 1.0 : 0.0;
        if (size[j] != 0.0) u[i][0] = sign(a[0][j]), u[i][1] = sign(a[1][j]);
        else if (i == 1) u[1][0] = -u[0][1], u[1][1] = u[0][0];
    }
    out.u[0] = u[0][0], out.u[1] = u[1][0], out.u[2] = u[0][1], out.u[3] = u[1][1];
    return out;
}

}  // namespace

// svd, svdvals. Promised, for a finite matrix:
//  - every singular value is the exact one of the matrix as stored rounded to nearest (an
//    infinity beyond the range), largest first; svd's S is svdvals' values.
//  - svd: U and V orthonormal to a few units of 2^-52 and U·S·Vᵀ = A to rounding at every scale;
//    exactly, with the formulas' axes and signed axes, where A has at most one nonzero entry in
//    each row and column; exact zeros +0.0; pairs oriented as the formulas' right vector
//    (b12, μ − b11) orients them.
// A matrix with an infinity or NaN keeps the closed forms, which carry them.
// Routes:
//    zero structure  one nonzero per row and column: their magnitudes; a row and column zero
//                    beside a diagonal entry: its magnitude and the 2x2 block's values
//    closed form     2x2: (P ± Q)/2 from A's entries in double-double, each value rounded where
//                    its proven bound keeps it inside one double's cell
//    fast path       the polynomial of AᵀA from A itself (|A|², the squared minors, det A², so
//                    that only det A cancels) at unit scale, each root the square of a value
//    about c         A − c·I exact and, by Weyl's bound, within the half gaps beside |c|: |c|
//    symmetric       a symmetric block the fast path leaves: its eigenvalues' magnitudes
//    apart, search   values far apart in scale each in its own frame; clusters, values below the
//                    range or past it, tiny entries (root_search.h)
//    vectors (svd)   two rotations: one that makes A symmetric, one that makes that diagonal
std::tuple<Array, Array, Array> svd(const Array& a) {
    if (a.ndim() != 2 || a.shape()[0] != 2 || a.shape()[1] != 2) throw_value_error("svd only supports 2x2 matrices");
    Small<double> stored = load(a), m = stored;
    int e = to_unit_scale(m);
    Svd2 r;
    double S[4] = {0.0, 0.0, 0.0, 0.0};
    at_scalar_cpu_level([&] {
        if (!all_finite(&m.a[0][0], 9)) {
            r = svd_closed(m.a);
            S[0] = times_power_of_two(r.s[0], e), S[3] = times_power_of_two(r.s[1], e);
            return;
        }
        double sigma[3], unit[2];  // room for a 3x3 one's, which the routes share
        singular_values(stored, m, e, sigma);
        for (int i = 0; i < 2; ++i) unit[i] = times_power_of_two(sigma[i], -e);
        const auto& x = stored.a;  // as stored: a unit scale may take a small entry to zero
        const bool scattered = (x[0][1] == 0.0 && x[1][0] == 0.0) || (x[0][0] == 0.0 && x[1][1] == 0.0);
        r = scattered ? scattered_svd(stored.a) : rotated_svd(m.a, unit);
        for (double& x : r.u) x = x + 0.0;  // an exact zero is +0.0, as the formulas give it
        for (double& x : r.vt) x = x + 0.0;
        S[0] = sigma[0], S[3] = sigma[1];
    });
    return {from_rows(2, 2, r.u), from_rows(2, 2, S), from_rows(2, 2, r.vt)};
}

// svdvals: for a 2x2 or 3x3 matrix, the promise and routes above for its values (svd's S for a
// 2x2 one, bit for bit); its own texts for the shape.
Array svdvals(const Array& a) {
    if (a.ndim() != 2) throw_value_error("svdvals requires a 2D array");
    size_t n = a.shape()[0];
    if (a.shape()[1] != n || (n != 2 && n != 3)) throw_value_error("svdvals only supports 2x2 and 3x3 matrices");
    Small<double> stored = load(a), m = stored;
    int e = to_unit_scale(m);
    double out[3];
    at_scalar_cpu_level([&] {
        if (all_finite(&m.a[0][0], 9)) {
            singular_values(stored, m, e, out);
            return;
        }
        // the closed forms carry infinities and NaNs
        if (n == 3) {
            closed_singular3(m.a, out);
        } else {
            Svd2 r = svd_closed(m.a);
            out[0] = r.s[0], out[1] = r.s[1];
        }
        for (size_t i = 0; i < n; ++i) out[i] = times_power_of_two(out[i], e);
    });
    Array result = Array::uninitialized(Shape{n});
    std::copy(out, out + n, result.origin());
    return result;
}

}  // namespace tvk::linalg
