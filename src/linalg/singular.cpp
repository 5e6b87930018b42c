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

// The same for a 2x2 matrix of any span, in its own units, each value with an exponent of its own.
void wide_singular2(double a00, double a01, double a10, double a11, Wide* s) {
    Wide p = wide(a00) + wide(a11), q = wide(a10) - wide(a01);
    Wide r = wide(a00) - wide(a11), t = wide(a10) + wide(a01);
    s[0] = times_power(sqrt(p * p + q * q) + sqrt(r * r + t * t), -1);
    s[1] = is_zero(s[0]) ? s[0] : fabs(cross_wide(a00, a11, a01, a10)) / s[0];
}

// The singular values of a 2x2 matrix as stored and at its unit scale (m, divided by 2^e),
// largest first: at that scale where its entries span what it keeps, else with exponents of
// their own; in its own units, and as double-doubles at that unit scale (`unit`).
void pair_singular(const Small<double>& stored, const Small<double>& m, int e, double* sigma, DD* unit) {
    if (narrow(stored, e)) {
        singular2(m.a, unit);
        sigma[0] = times_power_of_two(unit[0].hi, e), sigma[1] = times_power_of_two(unit[1].hi, e);
        return;
    }
    const auto& a = stored.a;
    Wide s[2];
    wide_singular2(a[0][0], a[0][1], a[1][0], a[1][1], s);
    for (size_t i = 0; i < 2; ++i) sigma[i] = value(s[i]), unit[i] = at_scale(s[i], e);
}

// The characteristic polynomial of AᵀA from A: its trace |A|², its middle coefficient the sum
// of the squares of A's 2x2 minors, its constant det(A)². The first row's cofactors are within
// a few 2^-106 of themselves, so that det A keeps its relative accuracy however small; the
// other minors within as much of their products. Those errors carried to the sum of squares
// are below 2^-105·Σ|m|·(|x| + |y|) (m = x − y), which is below √(c1·2·Σ(x² + y²)) ≤ √(2·c1)·t.
// `small_det` tells that det A is so small that its square leaves the range of doubles' digits.
// (det A² below 2^-900 would keep its double-double low part, 2^-106 below it, within 2^-16 of
// the subnormals)
constexpr double SMALL_DET = 0x1p-450;
Cubic gram_polynomial(const double (&a)[3][3], bool& small_det) {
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
    small_det = det.hi != 0.0 && std::fabs(det.hi) < SMALL_DET;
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

// The characteristic polynomial of B = AᵀA − s·I, s a double: B's entries in double-double, AᵀA's
// from exact products (each within ε = 3·2^-106·Σ|a_ki·a_kj| of itself) and its diagonal less s
// exactly, so that its rounding and the reach of its roots are of B's own scale, small where s
// lies in a cluster of AᵀA's eigenvalues. The bounds take ε through each coefficient's
// derivatives (to first order: ε² is far below) and the products' rounding at 2^-104.
Cubic shifted_gram(const double (&a)[3][3], double s) {
    DD b[3][3];
    double e = 0.0;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = i; j < 3; ++j) {
            DD x = two_prod(a[0][i], a[0][j]), y = two_prod(a[1][i], a[1][j]), z = two_prod(a[2][i], a[2][j]);
            b[i][j] = b[j][i] = add_loose(add_loose(x, y), z) - (i == j ? s : 0.0);
            e = std::max(e, 3 * DD_ROUNDING * ((std::fabs(x.hi) + std::fabs(y.hi)) + std::fabs(z.hi)));
        }
    auto m = [&](size_t i, size_t j) { return std::fabs(b[i][j].hi); };
    const double r = 4 * DD_ROUNDING;
    Cubic p;
    p.t = add_loose(b[0][0] + b[1][1], b[2][2]);
    p.et = 3 * e + r * (m(0, 0) + m(1, 1) + m(2, 2));
    DD m01 = b[0][0] * b[1][1] - b[0][1] * b[0][1], m02 = b[0][0] * b[2][2] - b[0][2] * b[0][2];
    DD m12 = b[1][1] * b[2][2] - b[1][2] * b[1][2];
    p.c1 = add_loose(add_loose(m01, m02), m12);
    p.ec1 = e * ((m(1, 1) + m(2, 2)) + (m(0, 0) + m(2, 2)) + (m(0, 0) + m(1, 1)) + 4 * (m(0, 1) + m(0, 2) + m(1, 2))) +
            r * (m(0, 0) * m(1, 1) + m(0, 0) * m(2, 2) + m(1, 1) * m(2, 2) + m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2) +
                 m(1, 2) * m(1, 2));
    DD n1 = b[0][1] * b[2][2] - b[1][2] * b[0][2], n2 = b[0][1] * b[1][2] - b[1][1] * b[0][2];
    DD n3 = b[0][0] * b[1][2] - b[0][1] * b[0][2];
    p.c0 = add_loose(add_loose(b[0][0] * m12, -(b[0][1] * n1)), b[0][2] * n2);
    p.ec0 = e * (std::fabs(m01.hi) + std::fabs(m02.hi) + std::fabs(m12.hi) +
                 2 * (std::fabs(n1.hi) + std::fabs(n2.hi) + std::fabs(n3.hi))) +
            r * (m(0, 0) * (m(1, 1) * m(2, 2) + m(1, 2) * m(1, 2)) + m(0, 1) * (m(0, 1) * m(2, 2) + m(1, 2) * m(0, 2)) +
                 m(0, 2) * (m(0, 1) * m(1, 2) + m(1, 1) * m(0, 2)));
    return p;
}

// Dot products of columns at unit scale below this carry the rounding of underflow: columns so
// short hold values below 2^-450 of the largest, which come from the polynomial (`SMALL_SQUARE`),
// not from rotations.
constexpr double DOT_FLOOR = 0x1p-900;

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
                if (!(std::fabs(gamma.hi) > 0x1p-100 * std::sqrt(alpha.hi) * std::sqrt(beta.hi)) ||
                    !(std::fabs(gamma.hi) > DOT_FLOOR))
                    continue;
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

// The eigenvalues μ of AᵀA (A at unit scale, p its polynomial) that p's rounding leaves
// unsettled, where all three are: from the polynomial of AᵀA − s·I, s among them, whose entries
// are all of the cluster's own size; each keeps the value that reaches less far. True where they
// were so; fewer, beside a value apart, take rotations of A's columns (`rotated_values`): AᵀA −
// s·I is then nearly of rank one with entries of A's size, whose products' rounding hides them.
bool triple_cluster(const double (&a)[3][3], const Cubic& p, DD* mu, const bool* settled) {
    if (settled[0] || settled[1] || settled[2]) return false;
    reshifted(p, shifted_gram(a, mu[1].hi), mu[1].hi, true, mu, settled);
    return true;
}

// Singular values below 2^-300 of the largest have squares, below this share of the largest's,
// that the unit-scale polynomial of AᵀA holds no longer to their own digits.
constexpr double SMALL_SQUARE = 0x1p-600;

// The singular values of a 3x3 A at unit scale, largest first: the square roots of the
// eigenvalues of AᵀA, each within a quarter of an ulp of itself, or else from rotations. False
// where a value is small beyond what the unit scale holds of its square (`SMALL_SQUARE`).
bool singular3(const double (&a)[3][3], double* sigma) {
    // the starting values from the closed form's coefficients, and their square roots s with
    // 1/2s: their libm calls and divisions run while the polynomial is formed
    double c[3], start[3], root[3], half_inverse[3];
    gram_coefficients(a, c);
    closed_roots(c[0], c[1], c[2], start, true, true);
    for (size_t i = 0; i < 3; ++i) root[i] = std::sqrt(non_negative(start[i])), half_inverse[i] = 0.5 / root[i];
    bool small_det = false;
    Cubic p = gram_polynomial(a, small_det);
    bool settled[3];
    DD mu[3];
    cubic_roots(p, start, true, mu, settled, true);
    if (small_det || (mu[2].hi != 0.0 && std::fabs(mu[2].hi) < SMALL_SQUARE * std::fabs(mu[0].hi))) return false;
    bool rotate = !(settled[0] && settled[1] && settled[2]) && !triple_cluster(a, p, mu, settled);
    for (size_t i = 0; i < 3; ++i) {
        // √μ = s + (μ − s²)/2s to first order, within d²/2s: 2^-81 of s while d is below 2^-40
        double d = (std::fma(-root[i], root[i], mu[i].hi) + mu[i].lo) * half_inverse[i];
        sigma[i] = std::fabs(d) <= 0x1p-40 * root[i] ? root[i] + d : mu[i].hi > 0.0 ? sqrt(mu[i]).hi : 0.0;
    }
    if (rotate) {
        double rotated[3];
        rotated_values(a, rotated);
        for (size_t i = 0; i < 3; ++i)
            if (!settled[i]) sigma[i] = rotated[i];
    }
    sort_down(sigma, 3, [](double x) { return x; });
    return true;
}

// The characteristic polynomial of AᵀA from A's stored entries, with exponents of their own, as
// `gram_polynomial` forms it at unit scale: the sum of the squares, of the squares of the 2x2
// minors, and det A². The minors and det A are within a few 2^-106 of their terms (each product
// exact, the sums in double-double).
WideCubic gram_wide(const double (&a)[3][3]) {
    WideCubic p;
    Wide cofactor[3];
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) {
            p.t = p.t + wide(a[i][j]) * wide(a[i][j]);
            size_t i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            Wide minor = cross_wide(a[i1][j1], a[i2][j2], a[i1][j2], a[i2][j1]);
            if (i == 0) cofactor[j] = minor * wide(a[0][j]);
            p.c1 = p.c1 + minor * minor;
        }
    p.et = wide(4 * DD_ROUNDING) * p.t;
    p.ec1 = wide(4 * DD_ROUNDING) * p.c1;
    Wide det = cofactor[0] + cofactor[1] + cofactor[2];
    Wide e = wide(2 * DD_ROUNDING) * (fabs(cofactor[0]) + fabs(cofactor[1]) + fabs(cofactor[2]));
    p.c0 = det * det;
    p.ec0 = (times_power(fabs(det), 1) + e) * e + wide(DD_ROUNDING) * p.c0;
    return p;
}

// The singular values of a 3x3 matrix (as stored, and at unit scale divided by 2^e) that its
// unit scale does not hold, in its own units: the eigenvalues of AᵀA from its polynomial with
// exponents of its own, in a frame where the largest is near 1, the small ones from Vieta's
// relations, and those of a cluster the frame leaves unsettled from rotations at unit scale.
[[gnu::noinline]] void wide_singular3(const double (&stored)[3][3], const double (&unit)[3][3], int e, double* sigma) {
    WideCubic p = gram_wide(stored);
    Wide w[3];
    bool settled[3];
    wide_roots(p, true, true, w, settled);
    bool cluster = false;
    for (size_t i = 0; i < 3; ++i) {
        // those Vieta's relations gave are settled by them
        settled[i] = settled[i] || exponent(w[i]) < exponent(w[0]) - SMALL_IN_FRAME;
        cluster = cluster || !settled[i];
    }
    for (size_t i = 0; i < 3; ++i) sigma[i] = w[i].m.hi > 0.0 ? value(sqrt(w[i])) : 0.0;
    if (cluster) {  // a cluster the frame holds: from rotations at unit scale, near the top
        double rotated[3];
        rotated_values(unit, rotated);
        for (size_t i = 0; i < 3; ++i)
            if (!settled[i]) sigma[i] = times_power_of_two(rotated[i], e);
    }
    sort_down(sigma, 3, [](double x) { return x; });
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

// A 2x2 matrix at unit scale, with its singular values s there.
Svd2 svd2(const double (&a)[3][3], const DD* s) {
    Svd2 r = svd_closed(a);
    r.s[0] = s[0].hi, r.s[1] = s[1].hi;
    return svd_holds(r, a) ? r : svd_from_largest(a, s);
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

// The singular values of a finite 3x3 matrix as stored (m: at unit scale, divided by 2^e),
// largest first, in its own units.
void singular_values3(const Small<double>& stored, const Small<double>& m, int e, double* sigma) {
    const auto& a = stored.a;
    size_t s = zero_structure(a);
    if (s == 3) {
        for (size_t i = 0; i < 3; ++i) sigma[i] = std::max({std::fabs(a[i][0]), std::fabs(a[i][1]), std::fabs(a[i][2])});
    } else if (s < 3) {
        Small<double> block = block_apart(a, s), unit_block = block;
        DD unit[2];
        pair_singular(block, unit_block, to_unit_scale(unit_block), sigma, unit);
        sigma[2] = std::fabs(a[s][s]);
    } else if (narrow(stored, e) && singular3(m.a, sigma)) {
        for (size_t i = 0; i < 3; ++i) sigma[i] = times_power_of_two(sigma[i], e);
        return;
    } else {
        wide_singular3(a, m.a, e, sigma);
        return;
    }
    sort_down(sigma, 3, [](double x) { return x; });
}

}  // namespace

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
        // the values as svdvals gives them, the vectors from them at unit scale
        double sigma[2];
        DD unit[2];
        pair_singular(stored, m, e, sigma, unit);
        r = svd2(m.a, unit);
        S[0] = sigma[0], S[3] = sigma[1];
    });
    return {from_rows(2, 2, r.u), from_rows(2, 2, S), from_rows(2, 2, r.vt)};
}

Array svdvals(const Array& a) {
    if (a.ndim() != 2) throw_value_error("svdvals requires a 2D array");
    size_t n = a.shape()[0];
    if (a.shape()[1] != n || (n != 2 && n != 3)) throw_value_error("svdvals only supports 2x2 and 3x3 matrices");
    Small<double> stored = load(a), m = stored;
    int e = to_unit_scale(m);
    double out[3];
    at_scalar_cpu_level([&] {
        if (all_finite(&m.a[0][0], 9)) {
            DD unit[2];
            if (n == 2) pair_singular(stored, m, e, out, unit);
            else singular_values3(stored, m, e, out);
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
