#include "poly/poly.h"

#include <cmath>
#include <new>
#include <vector>

namespace tvk::poly {

namespace {

Array vector_array(const std::vector<double>& v) { return Array::from_vector(Shape{v.size()}, v); }

// a·b for sizes of working matrices; an overflow is memory that cannot exist.
size_t checked_product(size_t a, size_t b) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::bad_alloc();
    return r;
}

}  // namespace

double integer_power(double v, uint64_t e) {
    double r = (e & 1) ? v : 1.0;
    for (;;) {
        e /= 2;
        if (e == 0) break;
        v = v * v;
        if (e & 1) r = r * v;
    }
    return r;
}

// ---- arithmetic --------------------------------------------------------------------------

Array polyadd(const Array& a, const Array& b) {
    std::vector<double> x = a.to_vector(), y = b.to_vector();
    size_t na = x.size(), nb = y.size(), n = std::max(na, nb);
    std::vector<double> r(n, 0.0);
    for (size_t i = 0; i < na; ++i) r[n - na + i] = x[i] + r[n - na + i];
    for (size_t i = 0; i < nb; ++i) r[n - nb + i] = y[i] + r[n - nb + i];
    return vector_array(r);
}

Array polysub(const Array& a, const Array& b) {
    std::vector<double> x = a.to_vector(), y = b.to_vector();
    size_t na = x.size(), nb = y.size(), n = std::max(na, nb);
    std::vector<double> r(n, 0.0);
    for (size_t i = 0; i < na; ++i) r[n - na + i] = x[i] + r[n - na + i];
    for (size_t i = 0; i < nb; ++i) r[n - nb + i] = r[n - nb + i] - y[i];
    return vector_array(r);
}

Array polymul(const Array& a, const Array& b) {
    std::vector<double> x = a.to_vector(), y = b.to_vector();
    size_t na = x.size(), nb = y.size();
    if (na + nb == 0) return vector_array({});  // no coefficient at all: the empty product
    std::vector<double> r(na + nb - 1, 0.0);
    for (size_t i = 0; i < na; ++i)
        for (size_t j = 0; j < nb; ++j) r[i + j] = x[i] * y[j] + r[i + j];
    return vector_array(r);
}

// ---- derivatives and integrals -------------------------------------------------------------

Array polyder(const Array& coef, uint64_t m) {
    std::vector<double> c = coef.to_vector();
    if (m > 0 && c.empty()) return vector_array({});  // nothing to differentiate
    for (uint64_t step = 0; step < m; ++step) {
        size_t n = c.size();
        if (n == 1) {
            // (0.0) is its own derivative: the remaining repetitions change nothing.
            c.assign(1, 0.0);
            break;
        }
        std::vector<double> d(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) d[i] = double(n - 1 - i) * c[i];
        c = std::move(d);
    }
    return vector_array(c);
}

Array polyint(const Array& coef, uint64_t m, double k) {
    std::vector<double> c = coef.to_vector();
    if (m == 0) return vector_array(c);
    size_t n = c.size();
    size_t total;
    if (__builtin_add_overflow(n, m, &total)) throw std::bad_alloc();
    Array out = Array::uninitialized(Shape{total});  // checks the size before allocating
    double* r = out.origin();
    // Repetition s (0-based) divides the entry at position t by (length before it) - t:
    // an input coefficient i by n - i, n + 1 - i, ..., n + m - 1 - i in turn, and the
    // constant appended by repetition r by 1, 2, ..., m - 1 - r. The same divisions in the
    // same order as integrating m times, without the quadratic cost.
    for (size_t i = 0; i < n; ++i) {
        double v = c[i];
        for (uint64_t s = 0; s < m; ++s) v = v / double(n + s - i);
        r[i] = v;
    }
    double g = k;  // k divided by 1, 2, ..., j
    for (uint64_t j = 0; j < m; ++j) {
        if (j > 0) g = g / double(j);
        r[n + m - 1 - j] = g;
    }
    return out;
}

Array polyval(const Array& coef, const Array& x) {
    std::vector<double> c = coef.to_vector();
    size_t n = c.size();
    Array out = Array::uninitialized(x.shape());
    double* r = out.origin();
    size_t q = 0;
    for_each_element(x.view(), [&](double v) {
        double s = 0.0;
        for (size_t j = 0; j < n; ++j) s = integer_power(v, n - 1 - j) * c[j] + s;
        r[q++] = s;
    });
    return out;
}

// ---- fits and roots -------------------------------------------------------------------------

Array polyfit(const Array& x, const Array& y, uint64_t deg) {
    std::vector<double> xs = x.to_vector(), ys = y.to_vector();
    if (deg == UINT64_MAX) throw std::bad_alloc();  // deg + 1 coefficients cannot exist
    size_t n = size_t(deg) + 1, m = xs.size(), pairs = std::min(m, ys.size());
    checked_product(checked_product(n, n + 1), sizeof(double));
    checked_product(checked_product(m, n), sizeof(double));
    std::vector<double> V(m * n);  // Vandermonde rows, highest power first
    for (size_t i = 0; i < m; ++i)
        for (size_t k = 0; k < n; ++k) V[i * n + k] = integer_power(xs[i], deg - k);
    const size_t w = n + 1;
    std::vector<double> M(n * w);  // the normal equations, augmented
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (size_t p = 0; p < m; ++p) s = s + V[p * n + i] * V[p * n + j];
            M[i * w + j] = s;
        }
        double s = 0.0;
        for (size_t p = 0; p < pairs; ++p) s = s + V[p * n + i] * ys[p];
        M[i * w + n] = s;
    }
    for (size_t c = 0; c < n; ++c) {
        size_t piv_row = c;
        for (size_t r = c + 1; r < n; ++r)
            if (std::fabs(M[r * w + c]) > std::fabs(M[piv_row * w + c])) piv_row = r;
        if (piv_row != c)
            for (size_t t = 0; t < w; ++t) std::swap(M[c * w + t], M[piv_row * w + t]);
        double piv = M[c * w + c];
        if (std::fabs(piv) < 1e-15) continue;
        for (size_t j = 0; j < n; ++j) {
            if (j == c) continue;
            double f = M[j * w + c];
            if (f == 0.0) continue;
            double ratio = f / piv;
            for (size_t t = c; t < w; ++t) M[j * w + t] = M[j * w + t] - M[c * w + t] * ratio;
        }
    }
    std::vector<double> coef(n);
    for (size_t i = n; i-- > 0;) {
        double s = M[i * w + n];
        for (size_t t = i + 1; t < n; ++t) s = s - M[i * w + t] * coef[t];
        coef[i] = std::fabs(M[i * w + i]) > 1e-15 ? s / M[i * w + i] : 0.0;
    }
    return vector_array(coef);
}

Array polyroots(const Array& coef) {
    std::vector<double> c = coef.to_vector();
    size_t n = c.size();
    if (n <= 1) return vector_array({});  // a constant (or nothing) has no roots
    if (n == 2) return vector_array({(-c[1]) / c[0]});
    if (n == 3) {
        double a = c[0], b = c[1], cc = c[2];
        double disc = ((-4.0 * a) * cc) + b * b;
        double two_a = a + a;
        if (disc >= 0) return vector_array({(std::sqrt(disc) - b) / two_a, (-b - std::sqrt(disc)) / two_a});
        return vector_array({(-b) / two_a, std::sqrt(-disc) / two_a});
    }
    // Unshifted QR steps on the companion matrix; the diagonal it reaches is the result.
    const size_t N = n - 1;
    checked_product(checked_product(N, N), 3 * sizeof(double));
    std::vector<double> A(N * N, 0.0);  // row-major
    for (size_t r = 0; r < N; ++r) A[r * N + N - 1] = (-c[N - r]) / c[0];
    for (size_t r = 0; r + 1 < N; ++r) A[(r + 1) * N + r] = 1.0;
    std::vector<double> v(N);
    for (int step = 0; step < 200; ++step) {
        // Modified Gram-Schmidt, column by column; Qc holds Q's columns one after another.
        std::vector<double> Qc(N * N, 0.0), R(N * N, 0.0);
        for (size_t j = 0; j < N; ++j) {
            for (size_t l = 0; l < N; ++l) v[l] = A[l * N + j];
            for (size_t i = 0; i < j; ++i) {
                const double* q = &Qc[i * N];
                double r = q[0] * v[0];
                for (size_t l = 1; l < N; ++l) r = r + q[l] * v[l];
                R[i * N + j] = r;
                for (size_t l = 0; l < N; ++l) v[l] = v[l] - q[l] * r;
            }
            double s = -0.0;
            for (size_t l = 0; l < N; ++l) s = s + v[l] * v[l];
            double nrm = std::sqrt(s);
            R[j * N + j] = nrm;
            if (nrm > 1e-15)
                for (size_t l = 0; l < N; ++l) Qc[j * N + l] = v[l] / nrm;
        }
        // A = R·Q, each entry summed over the whole row in order from 0.0.
        std::vector<double> next(N * N, 0.0);
        for (size_t i = 0; i < N; ++i) {
            double* row = &next[i * N];
            for (size_t l = 0; l < N; ++l) {
                double rv = R[i * N + l];
                for (size_t j = 0; j < N; ++j) row[j] = row[j] + rv * Qc[j * N + l];
            }
        }
        A = std::move(next);
    }
    std::vector<double> diag(N);
    for (size_t i = 0; i < N; ++i) diag[i] = A[i * N + i];
    return vector_array(diag);
}

}  // namespace tvk::poly
