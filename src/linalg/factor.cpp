// QR by Gram–Schmidt with a second pass where a column lost orthogonality, Cholesky by its
// closed formulas, and integer powers by repeated products, for 2x2 and 3x3 matrices.
#include <cmath>

#include "core/interrupt.h"
#include "linalg/small.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

namespace {

// Whether w has more than QR_WITHIN·|w| along one of the earlier unit columns q[l], l < m:
// then w / |w| is not orthogonal to them to rounding. Taken on w and its length nu, ahead of
// the divisions that normalise it, so that the branch on it resolves early.
constexpr double QR_WITHIN = 4 * EPS;

bool leans_on_earlier(const double (&q)[3][3], size_t m, size_t d, const double* w, double nu) {
    bool leans = false;
    for (size_t l = 0; l < m; ++l) {
        double dot = 0.0;
        for (size_t k = 0; k < d; ++k) dot = dot + w[k] * q[l][k];
        leans |= !(std::fabs(dot) <= QR_WITHIN * nu);
    }
    return leans;
}

}  // namespace

std::tuple<Array, Array> qr(const Array& a) {
    if (a.ndim() != 2) throw_value_error("qr requires a 2D array");
    size_t d = a.shape()[0];
    if (a.shape()[1] != d || (d != 2 && d != 3)) throw_value_error("qr only supports 2x2 and 3x3 matrices");
    Small<double> x = load(a);
    int e = to_unit_scale(x);  // Q is the same at any scale, R scales back
    double q[3][3] = {}, R[9] = {};  // q[m] is column m of Q
    for (size_t m = 0; m < d; ++m) {
        double c[3], w[3];
        for (size_t k = 0; k < d; ++k) c[k] = w[k] = x.a[k][m];
        // w minus its parts along the earlier columns, each part's length (taken from the
        // vector `along`) stored in R, or added to it by a second pass
        auto project_out = [&](const double* along, bool again) {
            for (size_t l = 0; l < m; ++l) {
                double r = along[0] * q[l][0];
                for (size_t k = 1; k < d; ++k) r = r + along[k] * q[l][k];
                R[l * d + m] = again ? R[l * d + m] + r : r;
                for (size_t k = 0; k < d; ++k) w[k] = w[k] - q[l][k] * r;
            }
        };
        auto normalise = [&] {
            double s = -0.0;
            for (size_t k = 0; k < d; ++k) s = s + w[k] * w[k];
            double nu = std::sqrt(s);
            R[m * d + m] = nu;
            for (size_t k = 0; k < d; ++k) q[m][k] = w[k] / nu;
            return nu;
        };
        project_out(c, false);  // classical: every coefficient from the input column
        double cs = 0.0;
        for (size_t k = 0; k < d; ++k) cs = cs + c[k] * c[k];
        double nu = normalise();
        if (!std::isfinite(nu) || !std::isfinite(cs) || nu > 1e-14 * std::sqrt(cs)) {
            // The projections cancelled most of the column where the result leans on the
            // earlier columns, their rounding left in w: a second pass takes it out (twice
            // is enough).
            if (std::isfinite(nu) && leans_on_earlier(q, m, d, w, nu)) {
                project_out(w, true);
                normalise();
            }
            continue;
        }
        // A column inside the span of the earlier ones (a zero column too) leaves only
        // rounding in w: complete the basis with the axis the earlier columns cover least.
        size_t axis = 0;
        double least = INFINITY;
        for (size_t k = 0; k < d; ++k) {
            double cover = 0.0;
            for (size_t l = 0; l < m; ++l) cover = cover + q[l][k] * q[l][k];
            if (cover < least) least = cover, axis = k;
        }
        double e[3] = {0.0, 0.0, 0.0};
        e[axis] = 1.0;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t l = 0; l < m; ++l) {
                double r = 0.0;
                for (size_t k = 0; k < d; ++k) r = r + e[k] * q[l][k];
                for (size_t k = 0; k < d; ++k) e[k] = e[k] - q[l][k] * r;
            }
        double len = 0.0;
        for (size_t k = 0; k < d; ++k) len = len + e[k] * e[k];
        len = std::sqrt(len);
        for (size_t k = 0; k < d; ++k) q[m][k] = e[k] / len;
    }
    double Q[9];
    for (size_t k = 0; k < d; ++k)
        for (size_t m = 0; m < d; ++m) Q[k * d + m] = q[m][k], R[k * d + m] = times_power_of_two(R[k * d + m], e);
    return {from_rows(d, d, Q), from_rows(d, d, R)};
}

Array cholesky(const Array& a) {
    check_small_square(a, "cholesky");
    const size_t d = a.shape()[0];
    // At unit scale from the elements read (the upper triangle is not), by an even power
    // of two 4^h, so that L scales back exactly by 2^h.
    Largest largest;
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j <= i; ++j) largest.see(at(a, i, j));
    int h = largest.exponent() >> 1;
    auto x = [&](size_t i, size_t j) { return times_power_of_two(at(a, i, j), -2 * h); };
    auto back = [&](double v) { return times_power_of_two(v, h); };
    if (d == 2) {
        double l00 = std::sqrt(x(0, 0));
        double l10 = x(1, 0) / std::sqrt(x(0, 0));
        double l11 = std::sqrt(x(1, 1) - l10 * l10);
        double L[4] = {back(l00), 0.0, back(l10), back(l11)};
        return from_rows(2, 2, L);
    }
    double l00 = std::sqrt(x(0, 0));
    double l20 = x(2, 0) / l00;
    double l10 = x(1, 0) / l00;
    double l11 = std::sqrt(x(1, 1) - l10 * l10);
    double l21 = (x(2, 1) - l20 * l10) / l11;
    double l22 = std::sqrt((x(2, 2) - l20 * l20) - l21 * l21);
    double L[9] = {back(l00), 0.0, 0.0, back(l10), back(l11), 0.0, back(l20), back(l21), back(l22)};
    return from_rows(3, 3, L);
}

Array small_matmul(const Array& x, const Array& y) {
    size_t p = x.shape()[0], r = x.shape()[1], c = y.shape()[1];
    Array out = Array::uninitialized(Shape{p, c});
    for (size_t i = 0; i < p; ++i)
        for (size_t j = 0; j < c; ++j) {
            double s = 0.0;
            for (size_t k = 0; k < r; ++k) s = s + at(x, i, k) * at(y, k, j);
            out.origin()[i * c + j] = s;
        }
    return out;
}

Array matrix_power(const Array& a, int32_t n) {
    check_small_square(a, "matrix_power");
    const size_t d = a.shape()[0];
    if (n == 0) {
        Array id = Array::zeros(Shape{d, d});
        for (size_t i = 0; i < d; ++i) id.origin()[i * d + i] = 1.0;
        return id;
    }
    if (n == -1) return small_inverse(a);
    if (n < 0)
        if (std::optional<Array> p = inverse_power(a, uint32_t(-int64_t(n)))) return std::move(*p);
    Array base = n > 0 ? a.clone() : small_inverse(a);
    Array r = base.clone();
    uint32_t steps = n > 0 ? uint32_t(n) - 1 : uint32_t(-(int64_t(n))) - 1;
    // A signal ends a long power between two products; asked every so many, as one
    // product takes a fraction of a microsecond.
    InterruptCheck interrupt;
    for (uint32_t i = 0; i < steps; ++i) {
        if (i % 1024 == 0) interrupt.check();
        r = small_matmul(r, base);
    }
    return r;
}

}  // namespace tvk::linalg
