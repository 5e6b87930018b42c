// Singular values of 2x2 and 3x3 matrices, and the decomposition of a 2x2 one. The values are
// the square roots of the eigenvalues of AᵀA, whose characteristic polynomial is formed from A
// itself in double-double (linalg/cubic.h): its trace is |A|², its middle coefficient the sum
// of the squares of A's 2x2 minors, and its constant det(A)², so that a value far below the
// largest keeps its relative accuracy.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/cpu_level.h"
#include "core/errors.h"
#include "core/double_double.h"
#include "linalg/cubic.h"
#include "linalg/small.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

namespace {

inline double non_negative(double v) { return v < 0.0 ? 0.0 : v; }

// The singular values of a 2x2 matrix, largest first: with h1 = |(a00 + a11, a10 − a01)| and
// h2 = |(a00 − a11, a10 + a01)|, σ1 = (h1 + h2)/2 and σ2 = |det A|/σ1, in double-double.
void singular2(const double (&a)[3][3], DD* s) {
    DD p = two_sum(a[0][0], a[1][1]), q = two_sum(a[1][0], -a[0][1]);
    DD r = two_sum(a[0][0], -a[1][1]), t = two_sum(a[1][0], a[0][1]);
    DD h1 = sqrt(p * p + q * q), h2 = sqrt(r * r + t * t);
    s[0] = times_exact(h1 + h2, 0.5);
    DD det = cross_dd(a[0][0], a[1][1], a[0][1], a[1][0]);
    if (det.hi < 0.0) det = -det;
    s[1] = s[0].hi > 0.0 ? det / s[0] : DD{};
}

// The characteristic polynomial of AᵀA from A: its trace |A|², its middle coefficient the sum
// of the squares of A's 2x2 minors, its constant det(A)². The first row's cofactors are within
// a few 2^-106 of themselves, so that det A keeps its relative accuracy however small; the
// other minors within as much of their products. Those errors carried to the sum of squares
// are below 2^-105·Σ|m|·(|x| + |y|) (m = x − y), which is below √(c1·2·Σ(x² + y²)) ≤ √(2·c1)·t.
Cubic gram_polynomial(const double (&a)[3][3]) {
    Cubic p;
    DD squares[9];
    for (size_t i = 0; i < 9; ++i) squares[i] = two_prod(a[i / 3][i % 3], a[i / 3][i % 3]);
    p.t = sum_loose(squares);
    p.et = 4 * DD_ROUNDING * p.t.hi;  // a sum of exact squares, within 9·2^-106 of it
    DD cofactor[3];  // the terms of the expansion of det A along its first row
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; ++i)
#pragma GCC unroll 3
        for (size_t j = 0; j < 3; ++j) {
            size_t i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            DD x = two_prod(a[i1][j1], a[i2][j2]), y = two_prod(a[i1][j2], a[i2][j1]);
            DD minor = i == 0 ? x - y : add_loose(x, -y);
            if (i == 0) cofactor[j] = minor * a[0][j];
            DD square = two_prod(minor.hi, minor.hi);
            squares[i * 3 + j] = {square.hi, std::fma(minor.hi + minor.hi, minor.lo, square.lo)};
        }
    p.c1 = sum_loose(squares);
    p.ec1 = 4 * DD_ROUNDING * (p.c1.hi + 1.5 * std::sqrt(p.c1.hi) * p.t.hi);
    DD det = sum_loose(cofactor);
    double e = 2 * DD_ROUNDING * ((std::fabs(cofactor[0].hi) + std::fabs(cofactor[1].hi)) + std::fabs(cofactor[2].hi));
    p.c0 = det * det;
    p.ec0 = (2 * std::fabs(det.hi) + e) * e + DD_ROUNDING * det.hi * det.hi;
    return p;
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

// The singular values of a 3x3 matrix at unit scale by one-sided Jacobi rotations of its
// columns in double-double, until every pair is orthogonal to 2^-100: each within about 2^-100
// of the largest, however close they lie. What values too close for the polynomial's rounding
// take. Largest first.
[[gnu::noinline]] void rotated_values(const double (&a)[3][3], double* sigma) {
    DD col[3][3];
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) col[j][i] = {a[i][j], 0.0};
    auto dot = [](const DD* x, const DD* y) { return add_loose(add_loose(x[0] * y[0], x[1] * y[1]), x[2] * y[2]); };
    // Each sweep squares the columns' cosines near the end; the bound only guarantees it.
    for (int sweep = 0; sweep < 64; ++sweep) {
        bool rotated = false;
        for (size_t p = 0; p < 2; ++p)
            for (size_t q = p + 1; q < 3; ++q) {
                DD alpha = dot(col[p], col[p]), beta = dot(col[q], col[q]), gamma = dot(col[p], col[q]);
                if (!(std::fabs(gamma.hi) > 0x1p-100 * std::sqrt(alpha.hi) * std::sqrt(beta.hi))) continue;
                rotated = true;
                auto [t, c, s] = zeroing_rotation(alpha, beta, gamma);
                for (size_t k = 0; k < 3; ++k) {
                    DD x = col[p][k], y = col[q][k];
                    col[p][k] = c * x - s * y;
                    col[q][k] = s * x + c * y;
                }
            }
        if (!rotated) break;
    }
    for (size_t j = 0; j < 3; ++j) sigma[j] = sqrt(dot(col[j], col[j])).hi;
    sort_down(sigma, 3, [](double x) { return x; });
}

// The singular values of a 3x3 A at unit scale, largest first: the square roots of the
// eigenvalues of AᵀA, each within a quarter of an ulp of itself, or else from rotations.
void singular3(const double (&a)[3][3], double* sigma) {
    // the starting values from the closed form's coefficients, and their square roots s with
    // 1/2s: their libm calls and divisions run while the polynomial is formed
    double c[3], start[3], root[3], half_inverse[3];
    gram_coefficients(a, c);
    closed_roots(c[0], c[1], c[2], start, true, true);
    for (size_t i = 0; i < 3; ++i) root[i] = std::sqrt(non_negative(start[i])), half_inverse[i] = 0.5 / root[i];
    Cubic p = gram_polynomial(a);
    bool settled[3];
    DD mu[3];
    cubic_roots(p, start, true, mu, settled, true);
    for (size_t i = 0; i < 3; ++i) {
        // √μ = s + (μ − s²)/2s to first order, within d²/2s: 2^-81 of s while d is below 2^-40
        double d = (std::fma(-root[i], root[i], mu[i].hi) + mu[i].lo) * half_inverse[i];
        sigma[i] = std::fabs(d) <= 0x1p-40 * root[i] ? root[i] + d : mu[i].hi > 0.0 ? sqrt(mu[i]).hi : 0.0;
    }
    if (!(settled[0] && settled[1] && settled[2])) {
        double rotated[3];
        rotated_values(a, rotated);
        for (size_t i = 0; i < 3; ++i)
            if (!settled[i]) sigma[i] = rotated[i];
        sort_down(sigma, 3, [](double x) { return x; });
    }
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

// The closed form through the eigenvectors of AᵀA.
Svd2 svd_closed(const double (&a)[3][3]) {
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

// The closed form's vectors are kept where U·S·Vt = A and both are orthogonal within this
// (unit scale), S the polished values: where the closed form squares away a small value's
// digits, its vectors go with them.
constexpr double SVD_WITHIN = 4 * EPS;

bool svd_holds(const Svd2& r, const double (&a)[3][3]) {
    const double *u = r.u, *vt = r.vt;
    bool hold = true;
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 2; ++j) {
            double back = u[i * 2] * r.s[0] * vt[j] + u[i * 2 + 1] * r.s[1] * vt[2 + j];
            double u_cols = u[i] * u[j] + u[2 + i] * u[2 + j];
            double vt_rows = vt[i * 2] * vt[j * 2] + vt[i * 2 + 1] * vt[j * 2 + 1];
            double unit = i == j ? 1.0 : 0.0;
            hold &= std::fabs(back - a[i][j]) <= SVD_WITHIN && std::fabs(u_cols - unit) <= SVD_WITHIN &&
                    std::fabs(vt_rows - unit) <= SVD_WITHIN;
        }
    return hold;
}

// The vectors from the larger value's: v1 a null vector of AᵀA − σ1²·I in double-double (the
// longer of its two rows' normals), u1 = A·v1 / |A·v1|, and the second ones orthogonal to
// them in the plane, u2 turned as det A asks (A·v2 = σ2·u2).
Svd2 svd_from_largest(const double (&a)[3][3], const DD* s) {
    DD b11 = two_prod(a[0][0], a[0][0]) + two_prod(a[1][0], a[1][0]);
    DD b22 = two_prod(a[0][1], a[0][1]) + two_prod(a[1][1], a[1][1]);
    DD b12 = two_prod(a[0][0], a[0][1]) + two_prod(a[1][0], a[1][1]);
    DD mu = s[0] * s[0];
    double x1 = b12.hi, y1 = value(mu - b11), x2 = value(mu - b22), y2 = b12.hi;
    double l1 = x1 * x1 + y1 * y1, l2 = x2 * x2 + y2 * y2;
    double vx = l1 >= l2 ? x1 : x2, vy = l1 >= l2 ? y1 : y2, len = std::sqrt(std::max(l1, l2));
    if (!(len > 0.0)) vx = 1.0, vy = 0.0, len = 1.0;  // AᵀA = σ²·I: any pair
    vx = vx / len, vy = vy / len;
    double ux = a[0][0] * vx + a[0][1] * vy, uy = a[1][0] * vx + a[1][1] * vy;
    double ul = std::sqrt(ux * ux + uy * uy);
    if (!(ul > 0.0)) ux = 1.0, uy = 0.0, ul = 1.0;  // A = 0
    ux = ux / ul, uy = uy / ul;
    double turn = det2(a) < 0.0 ? -1.0 : 1.0;
    return {{ux, -turn * uy, uy, turn * ux}, {s[0].hi, s[1].hi}, {vx, vy, -vy, vx}};
}

// A 2x2 matrix at unit scale.
Svd2 svd2(const double (&a)[3][3]) {
    if (!all_finite(&a[0][0], 9)) return svd_closed(a);
    DD s[2];
    singular2(a, s);
    Svd2 r = svd_closed(a);
    r.s[0] = s[0].hi, r.s[1] = s[1].hi;
    return svd_holds(r, a) ? r : svd_from_largest(a, s);
}

}  // namespace

std::tuple<Array, Array, Array> svd(const Array& a) {
    if (a.ndim() != 2 || a.shape()[0] != 2 || a.shape()[1] != 2) throw_value_error("svd only supports 2x2 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    Svd2 r;
    at_cpu_level([&] { r = svd2(m.a); });
    double S[4] = {times_power_of_two(r.s[0], e), 0.0, 0.0, times_power_of_two(r.s[1], e)};
    return {from_rows(2, 2, r.u), from_rows(2, 2, S), from_rows(2, 2, r.vt)};
}

Array svdvals(const Array& a) {
    if (a.ndim() != 2) throw_value_error("svdvals requires a 2D array");
    size_t n = a.shape()[0];
    if (a.shape()[1] != n || (n != 2 && n != 3)) throw_value_error("svdvals only supports 2x2 and 3x3 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    double out[3];
    at_cpu_level([&] {
        if (!all_finite(&m.a[0][0], 9)) {  // the closed forms carry infinities and NaNs
            if (n == 3) {
                closed_singular3(m.a, out);
            } else {
                Svd2 r = svd_closed(m.a);
                out[0] = r.s[0], out[1] = r.s[1];
            }
        } else if (n == 2) {  // the diagonal of svd's S
            DD s[2];
            singular2(m.a, s);
            out[0] = s[0].hi, out[1] = s[1].hi;
        } else {
            singular3(m.a, out);
        }
    });
    return values_at_scale(out, n, e);
}

}  // namespace tvk::linalg
