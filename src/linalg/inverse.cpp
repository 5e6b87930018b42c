// Determinants, inverses and solutions of 2x2 and 3x3 matrices by their closed forms
// (cofactors, the adjugate times one reciprocal), and the pseudo-inverse through the
// normal equations. Each formula keeps its written grouping.
#include <algorithm>

#include "core/interrupt.h"
#include "core/parallel.h"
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

// The adjugate terms of the inverse, each multiplied by the one reciprocal r.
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

// Real inverse of a loaded matrix at unit scale; "Singular matrix" when the determinant is
// exactly zero.
void real_inverse(const Small<double>& m, double (&inv)[3][3]) {
    double d = m.n == 2 ? det2(m.a) : det3(m.a);
    if (d == 0.0) throw_value_error("Singular matrix");
    inverse_from(m.a, m.n, 1.0 / d, inv);
}

}  // namespace

// ---- determinant and inverse -------------------------------------------------------------

double det(const Array& a) {
    int e = 0;
    Small<double> m = load_small_square(a, "det", e);
    // Beyond the double range the determinant is an infinity or a zero of its sign.
    return times_power_of_two(m.n == 2 ? det2(m.a) : det3(m.a), int(m.n) * e);
}

Array small_inverse(const Array& a) {
    int e = 0;
    Small<double> m = load_small_square(a, "inv", e);
    size_t n = m.n;
    double inv[3][3];
    real_inverse(m, inv);
    Array out = Array::uninitialized(Shape{n, n});
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) out.origin()[i * n + j] = times_power_of_two(inv[i][j], -e);
    return out;
}

// ---- solutions -------------------------------------------------------------------------------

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
    if (!A.imag && !b.imag) {
        int ea = to_unit_scale(ar);
        double inv[3][3];
        real_inverse(ar, inv);
        Array x = Array::uninitialized(b.shape());
        double* xo = x.origin();
        split_each(k, [&](size_t c) {
            const int eb = column_exponent(c, nullptr);
            auto bj = [&](size_t j) { return times_power_of_two(b_at(b.data, j, c), -eb); };
            for (size_t i = 0; i < n; ++i) {
                double s = inv[i][0] * bj(0) + inv[i][1] * bj(1);
                if (n == 3) s = s + inv[i][2] * bj(2);
                xo[i * k + c] = times_power_of_two(s, eb - ea);
            }
        });
        return NdArray(std::move(x));
    }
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
