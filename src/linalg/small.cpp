#include "linalg/small.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <vector>

#include "core/interrupt.h"
#include "core/numbers.h"
#include "core/unary.h"

namespace tvk::linalg {

namespace {

// The element at (i, j) of a 2-D array's real part, by logical position.
inline double at(const Array& a, size_t i, size_t j) {
    return a.origin()[ptrdiff_t(i) * a.strides()[0] + ptrdiff_t(j) * a.strides()[1]];
}

bool is_square(const Array& a) { return a.ndim() == 2 && a.shape()[0] == a.shape()[1]; }

// A 2x2 or 3x3 matrix of any element type, loaded by logical position.
template <class T>
struct Small {
    size_t n = 0;
    T a[3][3] = {};
};

Small<double> load(const Array& x) {
    Small<double> m;
    m.n = x.shape()[0];
    const double* origin = x.origin();
    const ptrdiff_t rows = x.strides()[0], cols = x.strides()[1];
    // one loop per size, unrolled: a call on one small matrix is about this much work
    auto fill = [&]<size_t N>() {
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j) m.a[i][j] = origin[ptrdiff_t(i) * rows + ptrdiff_t(j) * cols];
    };
    if (m.n == 3) fill.operator()<3>();
    else if (m.n == 2) fill.operator()<2>();
    else
        for (size_t i = 0; i < m.n; ++i)
            for (size_t j = 0; j < m.n; ++j) m.a[i][j] = at(x, i, j);
    return m;
}

Array from_rows(size_t rows, size_t cols, const double* values) {
    Array out = Array::uninitialized(Shape{rows, cols});
    for (size_t i = 0; i < rows * cols; ++i) out.origin()[i] = values[i];
    return out;
}

// ---- scale ------------------------------------------------------------------------------------
// The closed forms run on the matrix multiplied by the power of two 2^-e that brings its
// largest magnitude into [1, 2), and their results are scaled back. A power of two scales
// exactly, so results at ordinary scale keep their bits; at extreme scales no product
// overflows or underflows on the way to a result that is a double, and the formulas' fixed
// thresholds compare relative to the matrix.
struct Largest {
    double value = 0.0;
    bool finite = true;
    void see(double v) {
        if (!std::isfinite(v)) finite = false;
        else if (std::fabs(v) > value) value = std::fabs(v);
    }
    // 0 for zeros alone, and where an infinity or NaN is seen: the formulas carry those.
    int exponent() const { return finite && value > 0.0 ? std::ilogb(value) : 0; }
};

// Both run over all nine places: those beyond n hold zeros, which neither changes.
void scale_down(Small<double>& m, int e) {
    double* v = &m.a[0][0];
    if (e >= -1023 && e <= 1022) {
        const double factor = times_power_of_two(1.0, -e);  // v·2^-e is one rounding, as ldexp's
        for (size_t i = 0; i < 9; ++i) v[i] = v[i] * factor;
    } else {
        for (size_t i = 0; i < 9; ++i) v[i] = times_power_of_two(v[i], -e);
    }
}

// Brings a loaded matrix to unit scale; returns e (the matrix was divided by 2^e): 0 for
// zeros alone, and where an infinity or NaN is seen (as `Largest`), which the formulas carry.
int to_unit_scale(Small<double>& m) {
    // Magnitudes compare as their bits do, infinities and NaNs above every finite one: one
    // pass of integer maxima, without a branch.
    uint64_t largest = 0;
    for (const auto& row : m.a)
        for (double v : row) largest = std::max(largest, std::bit_cast<uint64_t>(v) & ~(uint64_t(1) << 63));
    int e = 0;
    if (largest >= (uint64_t(1) << 52) && largest < (uint64_t(0x7ff) << 52)) e = int(largest >> 52) - 1023;
    else if (largest != 0 && largest < (uint64_t(1) << 52)) e = std::ilogb(std::bit_cast<double>(largest));
    scale_down(m, e);
    return e;
}

// ---- complex arithmetic of the solvers: (x + iy)(u + iv) = (xu - yv) + i(xv + yu) ----
struct Cx {
    double re = 0.0, im = 0.0;
};
inline Cx operator*(Cx x, Cx y) { return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re}; }
inline Cx operator-(Cx x, Cx y) { return {x.re - y.re, x.im - y.im}; }
inline Cx operator+(Cx x, Cx y) { return {x.re + y.re, x.im + y.im}; }
inline Cx operator-(Cx x) { return {-x.re, -x.im}; }

// The determinants, with their fixed grouping.
template <class T>
T det2(const T (&a)[3][3]) {
    return a[0][0] * a[1][1] - a[0][1] * a[1][0];
}
template <class T>
T det3(const T (&a)[3][3]) {
    return ((a[1][1] * a[2][2] - a[2][1] * a[1][2]) * a[0][0] - (a[2][2] * a[1][0] - a[1][2] * a[2][0]) * a[0][1]) +
           (a[2][1] * a[1][0] - a[1][1] * a[2][0]) * a[0][2];
}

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
    if (!is_square(a)) throw_value_error("det requires a square matrix");
    size_t n = a.shape()[0];
    if (n != 2 && n != 3) throw_value_error("det only supports 2x2 and 3x3 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    // Beyond the double range the determinant is an infinity or a zero of its sign.
    return times_power_of_two(n == 2 ? det2(m.a) : det3(m.a), int(n) * e);
}

Array small_inverse(const Array& a) {
    if (!is_square(a)) throw_value_error("inv requires a square matrix");
    size_t n = a.shape()[0];
    if (n != 2 && n != 3) throw_value_error("inv only supports 2x2 and 3x3 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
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
    auto times_zero = [](const Array& x) { return map_unary(x, [](double v) { return v * 0.0; }, Cost::Cheap); };
    std::optional<Array> zero_ai, zero_bi;
    if (!A.imag) zero_ai = times_zero(A.data);
    if (!b.imag) zero_bi = times_zero(b.data);
    const Array& ai = A.imag ? *A.imag : *zero_ai;
    const Array& bi = b.imag ? *b.imag : *zero_bi;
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

// ---- eigenvalues ---------------------------------------------------------------------------

namespace {

constexpr double TWO_THIRDS_PI = 2.0943951023931953;
constexpr double FOUR_THIRDS_PI = 4.1887902047863905;

// A value that only rounding can push below zero (an eigenvalue of AᵀA, a
// discriminant of a symmetric matrix) is taken as zero; NaN stays NaN.
inline double non_negative(double v) { return v < 0.0 ? 0.0 : v; }

// Sorts n <= 3 items by key, largest first, keeping the order of equal keys: adjacent
// exchanges, where a call of std::sort costs more than the sorting.
template <class T, class Key>
void sort_down(T* x, size_t n, Key key) {
    auto exchange = [&](size_t i) {
        if (key(x[i]) < key(x[i + 1])) std::swap(x[i], x[i + 1]);
    };
    if (n < 2) return;
    exchange(0);
    if (n == 3) exchange(1), exchange(0);
}
void sort_down(double* w) {
    sort_down(w, 3, [](double x) { return x; });
}

bool is_symmetric(const Small<double>& m) {
    for (size_t i = 0; i < m.n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (!(m.a[i][j] == m.a[j][i])) return false;
    return true;
}

// The spacing of doubles at 1: rounding bounds below are multiples of it.
constexpr double EPS = 0x1p-52;

// At unit scale (largest element in [1, 2)): a closed form's 2x2 discriminant is kept
// where its square root is within this of the one without cancellation.
constexpr double PAIR_WITHIN = 4 * EPS;
// The 3x3 cubic's roots are kept where their error bound (`cubic_error`) is within this
// times the largest element: on random symmetric matrices nineteen in twenty.
constexpr double CUBIC_WITHIN = 128 * EPS;

// The eigenvalues of [[a00, a01], [a10, a11]], largest first, from the discriminant
// (a00 − a11)² + 4·a01·a10: tr² − 4·det without its cancellation, so values of a
// symmetric matrix are right to rounding of the matrix and others are those of a matrix
// within rounding of it. Negative only for a complex pair, whose real part both values
// then take (rounding's side of a real pair). A triangular matrix gives its diagonal.
void stable_pair(double a00, double a01, double a10, double a11, double* w) {
    if (a01 == 0.0 || a10 == 0.0) {
        w[0] = a00 >= a11 ? a00 : a11;
        w[1] = a00 >= a11 ? a11 : a00;
        return;
    }
    double diff = a00 - a11;
    double s = std::sqrt(non_negative(diff * diff + (a01 * a10) * 4.0));
    double tr = a00 + a11;
    w[0] = (tr + s) * 0.5;
    w[1] = (tr - s) * 0.5;
}

// The 2x2 eigenvalues, largest first; false when they are complex, that is when
// (a00 − a11)² + 4·a01·a10 is negative (never for a symmetric matrix). The closed form's
// values are kept where its discriminant tr² − 4·det, which cancels when the values are
// close, agrees with that one to rounding; elsewhere they come from `stable_pair`.
// A matrix with an infinity or NaN keeps the closed form alone, as `real` (a symmetric
// matrix) clamps its discriminant.
bool eig2x2(const Small<double>& m, double* w, bool real) {
    const auto& a = m.a;
    double tr = a[0][0] + a[1][1];
    double dd = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    double diff = a[0][0] - a[1][1];
    double disc = diff * diff + (a[0][1] * a[1][0]) * 4.0;
    bool finite = std::isfinite(tr) && std::isfinite(disc);  // false for any infinity or NaN in A
    if (finite ? disc < 0.0 : dd * 4.0 > tr * tr && !real) return false;
    double s = std::sqrt(non_negative(dd * (-4.0) + tr * tr));
    if (finite && !(std::fabs(s - std::sqrt(disc)) <= PAIR_WITHIN)) {
        stable_pair(a[0][0], a[0][1], a[1][0], a[1][1], w);
        return true;
    }
    w[0] = (tr + s) * 0.5;
    w[1] = (tr - s) * 0.5;
    return true;
}

// The cubic's three roots from the trace, the sum of principal minors and the
// determinant, largest first; false when the discriminant counts them as complex, that is
// when it stands out of the rounding of its two terms: relative to them (a real double
// root's rounding leaves about 1e-16 of them, a pair a ± bi beside a root c about
// (b/(a - c))²) and, where both terms vanish at a triple root, above a floor at unit scale
// (that rounding stays below 1e-28). With `real` (a symmetric matrix, AᵀA) the roots are
// real: a positive discriminant is rounding, which the clamp of L below absorbs.
bool cubic_roots(double tr, double c1, double dt, double* w, bool real) {
    double p = c1 - (tr * tr) / 3;
    double q = ((c1 * tr) / 3 - ((tr * tr + tr * tr) * tr) / 27) - dt;
    double terms = (std::fabs(p) * p * p) / 27 + (q * q) * 0.25;
    if ((p * p * p) / 27 + (q * q) * 0.25 > 1e-10 * terms + 1e-26 && !real) return false;
    // A non-negative p passing the test means three (nearly) equal roots: M is 0 there,
    // where the square root of a negative number would give NaN.
    double M = p > 0.0 ? 0.0 : std::sqrt(p / (-3.0));
    double M3 = (M * M) * M;
    double den = M3 + M3;
    // 0/0 at a triple root: any angle gives the same roots tr/3.
    double L = (q == 0.0 && den == 0.0) ? 0.0 : -q / den;
    if (-1.0 > L) L = -1.0;
    if (1.0 < L) L = 1.0;
    double phi = std::acos(L) / 3;
    double m2 = M + M;
    double shift = tr / (-3.0);
    w[0] = std::cos(phi) * m2 - shift;
    w[1] = std::cos(phi - TWO_THIRDS_PI) * m2 - shift;
    w[2] = std::cos(phi - FOUR_THIRDS_PI) * m2 - shift;
    return true;
}

bool eig3x3(const Small<double>& m, double* w, bool real) {
    const auto& a = m.a;
    double tr = (a[0][0] + a[1][1]) + a[2][2];
    double c1 = ((a[0][0] * a[2][2] - a[0][2] * a[2][0]) + (a[0][0] * a[1][1] - a[1][0] * a[0][1])) +
                (a[1][1] * a[2][2] - a[2][1] * a[1][2]);
    return cubic_roots(tr, c1, det3(a), w, real);
}

// A bound on the cubic's error in each root w[i] of a's characteristic polynomial, as
// num[i] / den[i]: the roundings of the trace, the minors, the determinant and the depressed
// cubic's p and q, carried to the root by 1/|p'(w[i])| (den, the product of the root's
// distances to the other two: zero at a repeated root, small at close ones), and doubled.
// On random matrices, clustered ones included, the error stays below the undoubled bound.
struct RootBounds {
    double num[3], den[3];
};
// The sum of the magnitudes of a determinant's six terms (the scale of its rounding), from
// the magnitudes b of its entries.
inline double det_terms(const double (&b)[3][3]) {
    return b[0][0] * (b[1][1] * b[2][2] + b[1][2] * b[2][1]) + b[0][1] * (b[1][2] * b[2][0] + b[1][0] * b[2][2]) +
           b[0][2] * (b[1][0] * b[2][1] + b[1][1] * b[2][0]);
}

inline void magnitudes(const double (&a)[3][3], double (&b)[3][3]) {
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) b[i][j] = std::fabs(a[i][j]);
}

// The part of the bound that depends on the matrix alone, taken before the roots so that
// it runs while their libm calls do: the roundings of p and q.
struct CubicRounding {
    double dp, dq;
};
CubicRounding cubic_rounding(const double (&a)[3][3]) {
    double b[3][3];
    magnitudes(a, b);
    double t = (b[0][0] + b[1][1]) + b[2][2];
    double minors = (b[0][0] * b[1][1] + b[0][1] * b[1][0]) + (b[0][0] * b[2][2] + b[0][2] * b[2][0]) +
                    (b[1][1] * b[2][2] + b[1][2] * b[2][1]);
    return {3.0 * minors + t * t, (5.0 / 3.0) * t * minors + (10.0 / 27.0) * (t * t * t) + 3.0 * det_terms(b)};
}

RootBounds cubic_error(const CubicRounding& r, const double* w) {
    double mean = (w[0] + w[1] + w[2]) * (1.0 / 3.0);
    RootBounds b;
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; ++i) {
        b.num[i] = (2 * EPS) * (r.dp * std::fabs(w[i] - mean) + r.dq);
        b.den[i] = std::fabs((w[i] - w[(i + 1) % 3]) * (w[i] - w[(i + 2) % 3]));
    }
    return b;
}

// The root farthest from the other two, and that distance: its vector is the best
// conditioned one, off by about the root's error over the distance.
size_t most_isolated(const double* w, double& gap) {
    size_t best = 0;
    gap = -1.0;
    for (size_t i = 0; i < 3; ++i) {
        double g = std::min(std::fabs(w[i] - w[(i + 1) % 3]), std::fabs(w[i] - w[(i + 2) % 3]));
        if (g > gap) gap = g, best = i;
    }
    return best;
}

// The values held keep their own, the others take those found again (both largest first).
void merge_held(double* w, const double* again, const bool* held) {
    for (size_t i = 0; i < 3; ++i)
        if (!held[i]) w[i] = again[i];
    sort_down(w);
}

double largest_magnitude(const Small<double>& m) {
    double s = 0.0;
    for (size_t i = 0; i < m.n; ++i)
        for (size_t j = 0; j < m.n; ++j) s = std::max(s, std::fabs(m.a[i][j]));
    return s;
}

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double length3(const Vec3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }
Vec3 scaled(const Vec3& v, double len) { return {v[0] / len, v[1] / len, v[2] / len}; }

// The longest cross product of two of the three rows, and its length (0 when all vanish).
Vec3 longest_cross(const Vec3 (&r)[3], double& best_len) {
    Vec3 best{};
    best_len = 0.0;
    for (auto [x, y] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
        Vec3 c = cross(r[x], r[y]);
        double l = length3(c);
        if (l > best_len) best = c, best_len = l;
    }
    return best;
}

// An orthonormal basis whose first vector v is a unit null vector of A − λI, for a simple
// eigenvalue λ of a 3x3 matrix (the rows span a plane, and their longest cross product is
// the best conditioned normal to it), and whose others p1, p2 complete it: columns 1 and 2
// of the reflection I − u·uᵀ/h that takes v to ±e0 (u = v ± e0, h = 1 + |v0|). What the
// deflations start from; false where the vector is not found.
struct NullBasis {
    Vec3 v, p1, p2;
};
bool null_basis(const double (&a)[3][3], double l, NullBasis& b) {
    Vec3 r[3] = {{a[0][0] - l, a[0][1], a[0][2]}, {a[1][0], a[1][1] - l, a[1][2]}, {a[2][0], a[2][1], a[2][2] - l}};
    double len;
    Vec3 c = longest_cross(r, len);
    const Vec3& v = b.v = scaled(c, len);
    if (!std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) return false;
    double h = 1.0 / (1.0 + std::fabs(v[0]));
    Vec3 u{v[0] >= 0.0 ? v[0] + 1.0 : v[0] - 1.0, v[1], v[2]};
    double x1 = u[1] * h, x2 = u[2] * h;
    b.p1 = {-(u[0] * x1), 1.0 - u[1] * x1, -(u[2] * x1)};
    b.p2 = {-(u[0] * x2), -(u[1] * x2), 1.0 - u[2] * x2};
    return true;
}

Vec3 times(const double (&a)[3][3], const Vec3& x) {
    Vec3 y;
    for (size_t i = 0; i < 3; ++i) y[i] = (a[i][0] * x[0] + a[i][1] * x[1]) + a[i][2] * x[2];
    return y;
}
double dot3(const Vec3& x, const Vec3& y) { return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2]; }

// Vectors already taken from a two-dimensional null space.
struct Repeats {
    int count = 0;
    Vec3 first{};
};

// A unit vector v with (A - λI)·v = 0 when every cross product of the rows vanished (a
// repeated eigenvalue): the rows are rescaled to their largest element; a null space of
// dimension two gives a vector orthogonal to its row and, for the second caller, also to
// the first one's vector; A = λI gives the axis vector of column j.
Vec3 null_vector(const Vec3 (&rows)[3], size_t j, Repeats& repeats) {
    double s = 0.0;
    for (const auto& r : rows)
        for (double v : r) s = std::max(s, std::fabs(v));
    Vec3 unit{0.0, 0.0, 0.0};
    unit[j] = 1.0;
    if (!(s > 0.0)) return unit;
    Vec3 r[3];
    for (size_t i = 0; i < 3; ++i) r[i] = scaled(rows[i], s);
    constexpr double TINY = 1e-8;
    double best_len;
    Vec3 best = longest_cross(r, best_len);
    if (best_len > TINY) return scaled(best, best_len);
    size_t k = 0;
    for (size_t i = 1; i < 3; ++i)
        if (length3(r[i]) > length3(r[k])) k = i;
    const Vec3& row = r[k];
    if (!(length3(row) > TINY)) return unit;
    size_t axis = 0;  // the axis the row leans on least
    for (size_t i = 1; i < 3; ++i)
        if (std::fabs(row[i]) < std::fabs(row[axis])) axis = i;
    Vec3 e{0.0, 0.0, 0.0};
    e[axis] = 1.0;
    if (repeats.count++ > 0) {
        Vec3 u2 = cross(row, repeats.first);
        if (double l = length3(u2); l > TINY) return scaled(u2, l);
    }
    Vec3 u1 = cross(row, e);
    u1 = scaled(u1, length3(u1));
    repeats.first = u1;
    return u1;
}

void eigvecs3(const Small<double>& m, const double* w, double* v) {
    const auto& a = m.a;
    Repeats repeats;
    for (size_t j = 0; j < 3; ++j) {
        double l = w[j];
        double d0 = a[0][0] - l, d1 = a[1][1] - l, d2 = a[2][2] - l;
        Vec3 c01{a[1][2] * a[0][1] - a[0][2] * d1, a[1][0] * a[0][2] - a[1][2] * d0, d0 * d1 - a[1][0] * a[0][1]};
        Vec3 c02{a[0][1] * d2 - a[2][1] * a[0][2], a[0][2] * a[2][0] - d0 * d2, a[2][1] * d0 - a[0][1] * a[2][0]};
        Vec3 c12{d1 * d2 - a[2][1] * a[1][2], a[1][2] * a[2][0] - d2 * a[1][0], a[2][1] * a[1][0] - a[2][0] * d1};
        Vec3 vec;
        if (double n01 = length3(c01); n01 > 1e-12) vec = scaled(c01, n01);
        else if (double n02 = length3(c02); n02 > 1e-12) vec = scaled(c02, n02);
        else if (double n12 = length3(c12); !(n12 <= 1e-12)) vec = scaled(c12, n12);
        else {
            Vec3 rows[3] = {{d0, a[0][1], a[0][2]}, {a[1][0], d1, a[1][2]}, {a[2][0], a[2][1], d2}};
            vec = null_vector(rows, j, repeats);
        }
        for (size_t i = 0; i < 3; ++i) v[i * 3 + j] = vec[i];
    }
}

void eigvecs2(const Small<double>& m, const double* w, double* v) {
    const auto& a = m.a;
    for (size_t j = 0; j < 2; ++j) {
        double l = w[j], x, y;
        if (std::fabs(a[0][1]) > 1e-12 || std::fabs(l - a[0][0]) > 1e-12) x = a[0][1], y = l - a[0][0];
        else x = l - a[1][1], y = a[1][0];
        double len = std::sqrt(x * x + y * y);
        if (len == 0.0) {  // A = λI: every vector is an eigenvector; take the axis of column j
            x = j == 0 ? 1.0 : 0.0;
            y = j == 0 ? 0.0 : 1.0;
            len = 1.0;
        }
        v[0 * 2 + j] = x / len;
        v[1 * 2 + j] = y / len;
    }
}

// The rotation by the smaller angle that zeroes the off-diagonal entry of the symmetric
// 2×2 [[app, apq], [apq, aqq]] (apq nonzero): its tangent, cosine and sine.
struct Rotation {
    double t, c, s;
};
Rotation zeroing_rotation(double app, double aqq, double apq) {
    double theta = (aqq - app) / (apq + apq);
    double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::hypot(theta, 1.0));
    double c = 1.0 / std::hypot(t, 1.0);
    return {t, c, t * c};
}

// ---- eigenvectors where the closed forms leave the choice open --------------------------------
// Near a repeated eigenvalue the computed λ differs from it by rounding, and the candidates
// point anywhere in its eigenspace, often twice the same way. Tolerances at unit scale.

// A symmetric matrix's eigenvectors are orthonormal, and A·v = λ·v holds to the rounding
// of the eigenvalues (CUBIC_WITHIN); the columns of the closed forms are kept where they
// do. Where they miss it beyond the looser pair below (close eigenvalues), the rotations
// give them; nearer (a gap a little above rounding), `deflated_vectors` where those hold.
constexpr double ORTHOGONAL_WITHIN = CUBIC_WITHIN;
constexpr double RESIDUAL_WITHIN = CUBIC_WITHIN;
constexpr double ORTHOGONAL_FAR = 1e-10;
constexpr double RESIDUAL_FAR = 1e-6;

inline double column_dot(const double* v, size_t n, size_t j, size_t k) {
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) s = s + v[i * n + j] * v[i * n + k];
    return s;
}

// Every check is made, without a branch: they nearly always hold, and an exit on each would
// add its branch to the same work. At the matrix's size (N) the loops unroll.
template <size_t N>
bool vectors_hold(const double (&a)[3][3], const double* w, const double* v, double orthogonal, double residual) {
    bool hold = true;
    for (size_t j = 0; j < N; ++j) {
        for (size_t k = j; k < N; ++k)
            hold &= std::fabs(column_dot(v, N, j, k) - (j == k ? 1.0 : 0.0)) <= orthogonal;
        for (size_t i = 0; i < N; ++i) {
            double r = -w[j] * v[i * N + j];
            for (size_t k = 0; k < N; ++k) r = r + a[i][k] * v[k * N + j];
            hold &= std::fabs(r) <= residual;
        }
    }
    return hold;
}

bool symmetric_vectors_hold(const Small<double>& m, const double* w, const double* v, double orthogonal = ORTHOGONAL_WITHIN,
                            double residual = RESIDUAL_WITHIN) {
    return m.n == 2 ? vectors_hold<2>(m.a, w, v, orthogonal, residual) : vectors_hold<3>(m.a, w, v, orthogonal, residual);
}

// The eigenvectors of a symmetric matrix by cyclic Jacobi rotations, columns ordered by
// descending eigenvalue like the closed forms' values: orthonormal to rounding, repeated
// eigenvalues included. With w, the eigenvalues too (the rotated diagonal, largest first),
// each within rounding of the matrix, close and repeated ones included.
void jacobi(const Small<double>& m, double* w, double* v) {
    size_t n = m.n;
    double a[3][3], q[3][3] = {};
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) a[i][j] = m.a[i][j];
        q[i][i] = 1.0;
    }
    // Each sweep squares the off-diagonal part: a few sweeps reach rounding; the bound only
    // guarantees the end.
    for (int sweep = 0; sweep < 64; ++sweep) {
        bool rotated = false;
        for (size_t p = 0; p + 1 < n; ++p)
            for (size_t r = p + 1; r < n; ++r) {
                double apr = a[p][r];
                if (!(std::fabs(apr) > 1e-18)) continue;  // negligible beside |A| >= 1
                rotated = true;
                auto [t, c, s] = zeroing_rotation(a[p][p], a[r][r], apr);
                for (size_t k = 0; k < n; ++k) {
                    double akp = a[k][p], akr = a[k][r];
                    a[k][p] = c * akp - s * akr;
                    a[k][r] = s * akp + c * akr;
                }
                for (size_t k = 0; k < n; ++k) {
                    double apk = a[p][k], ark = a[r][k];
                    a[p][k] = c * apk - s * ark;
                    a[r][k] = s * apk + c * ark;
                }
                a[p][r] = a[r][p] = 0.0;
                for (size_t k = 0; k < n; ++k) {
                    double qkp = q[k][p], qkr = q[k][r];
                    q[k][p] = c * qkp - s * qkr;
                    q[k][r] = s * qkp + c * qkr;
                }
            }
        if (!rotated) break;
    }
    size_t order[3] = {0, 1, 2};
    sort_down(order, n, [&](size_t x) { return a[x][x]; });
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) v[i * n + j] = q[i][order[j]];
    if (w)
        for (size_t j = 0; j < n; ++j) w[j] = a[order[j]][order[j]];
}

// A matrix that is not symmetric: two parallel columns for a repeated eigenvalue. Where
// A − λI has rank one there, its eigenspace is a plane: the columns become two orthonormal
// vectors of it, the first kept as near as it was. A defective eigenvalue (rank two) has
// one direction only, which both columns keep.
constexpr double PARALLEL_FROM = 1.0 - 1e-6;  // |cos| of the angle between the columns
constexpr double RANK_ONE_WITHIN = 1e-5;      // largest cross product of rows / largest row²

void separate_repeated(const Small<double>& m, const double* w, double* v) {
    for (auto [j, k] : {std::pair<size_t, size_t>{0, 1}, {0, 2}, {1, 2}}) {
        if (!(std::fabs(column_dot(v, 3, j, k)) > PARALLEL_FROM)) continue;
        double l = (w[j] + w[k]) * 0.5;
        const auto& a = m.a;
        Vec3 rows[3] = {
            {a[0][0] - l, a[0][1], a[0][2]}, {a[1][0], a[1][1] - l, a[1][2]}, {a[2][0], a[2][1], a[2][2] - l}};
        size_t top = 0;
        for (size_t i = 1; i < 3; ++i)
            if (length3(rows[i]) > length3(rows[top])) top = i;
        double row = length3(rows[top]);
        double crossed = std::max({length3(cross(rows[0], rows[1])), length3(cross(rows[0], rows[2])),
                                   length3(cross(rows[1], rows[2]))});
        if (!(row > 0.0) || !(crossed <= RANK_ONE_WITHIN * row * row)) continue;
        Vec3 normal = scaled(rows[top], row);
        Vec3 first{v[j], v[3 + j], v[6 + j]};
        double along = (first[0] * normal[0] + first[1] * normal[1]) + first[2] * normal[2];
        Vec3 u1{first[0] - along * normal[0], first[1] - along * normal[1], first[2] - along * normal[2]};
        double len = length3(u1);
        if (!(len > 0.5)) continue;  // not an eigenvector of this plane: left as it is
        u1 = scaled(u1, len);
        Vec3 u2 = cross(normal, u1);
        for (size_t i = 0; i < 3; ++i) v[i * 3 + j] = u1[i], v[i * 3 + k] = u2[i];
    }
}

// The eigenvalues of a 3x3 matrix that is not symmetric by orthogonal similarities, so
// that they are those of a matrix within rounding of it: one rotation brings it to
// Hessenberg form (or its transpose, where that one has it already or splits where the
// matrix does not: a triangular matrix gives its diagonal exactly), then QR steps, shifted
// by the eigenvalue of the trailing 2x2 block nearest its corner, drive a subdiagonal
// element below rounding. The value it cuts off and the remaining block's pair
// (`stable_pair`) are the eigenvalues, largest first. w holds the cubic's roots on entry:
// shifts where the block's pair is complex.
void qr_values(const Small<double>& m, double* w) {
    const auto& a = m.a;
    bool hessenberg = a[2][0] == 0.0, split = hessenberg && (a[1][0] == 0.0 || a[2][1] == 0.0);
    bool hessenberg_t = a[0][2] == 0.0, split_t = hessenberg_t && (a[0][1] == 0.0 || a[1][2] == 0.0);
    bool transpose = (split_t && !split) || (hessenberg_t && !hessenberg);
    double h[3][3];
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) h[i][j] = transpose ? a[j][i] : a[i][j];
    // G·H·Gᵀ for the rotation G of rows (and columns) p and p + 1 by (c, s).
    auto rotate_rows = [&](size_t p, double c, double s, size_t from) {
        for (size_t k = from; k < 3; ++k) {
            double x = h[p][k], y = h[p + 1][k];
            h[p][k] = c * x + s * y;
            h[p + 1][k] = c * y - s * x;
        }
    };
    auto rotate_columns = [&](size_t p, double c, double s) {
        for (size_t k = 0; k < 3; ++k) {
            double x = h[k][p], y = h[k][p + 1];
            h[k][p] = c * x + s * y;
            h[k][p + 1] = c * y - s * x;
        }
    };
    if (h[2][0] != 0.0) {
        double r = std::hypot(h[1][0], h[2][0]);
        double c = h[1][0] / r, s = h[2][0] / r;
        rotate_rows(1, c, s, 0);
        rotate_columns(1, c, s);
        h[2][0] = 0.0;
    }
    double guess[3] = {w[0], w[1], w[2]};
    // Each step squares the lower subdiagonal element near convergence; the bound only
    // guarantees the end, where the smaller one is cut.
    for (int step = 0;; ++step) {
        bool last = step == 64;
        double lower = std::fabs(h[2][1]), upper = std::fabs(h[1][0]);
        if (lower <= EPS * (std::fabs(h[1][1]) + std::fabs(h[2][2])) || (last && lower <= upper)) {
            stable_pair(h[0][0], h[0][1], h[1][0], h[1][1], w);
            w[2] = h[2][2];
            break;
        }
        if (upper <= EPS * (std::fabs(h[0][0]) + std::fabs(h[1][1])) || last) {
            stable_pair(h[1][1], h[1][2], h[2][1], h[2][2], w);
            w[2] = h[0][0];
            break;
        }
        double pair[2];
        stable_pair(h[1][1], h[1][2], h[2][1], h[2][2], pair);
        double shift = std::fabs(pair[0] - h[2][2]) < std::fabs(pair[1] - h[2][2]) ? pair[0] : pair[1];
        if (pair[0] == pair[1] && h[1][2] * h[2][1] < 0.0) {  // a complex pair: the nearest root
            shift = guess[0];
            for (double g : guess)
                if (std::fabs(g - h[2][2]) < std::fabs(shift - h[2][2])) shift = g;
        }
        if (step % 16 == 15) shift = h[2][2] + lower;  // out of a cycle
        // H − shift·I = QR by two rotations, then RQ + shift·I
        for (size_t i = 0; i < 3; ++i) h[i][i] = h[i][i] - shift;
        double rot[2][2];
        for (size_t p = 0; p < 2; ++p) {
            double r = std::hypot(h[p][p], h[p + 1][p]);
            double c = r > 0.0 ? h[p][p] / r : 1.0, s = r > 0.0 ? h[p + 1][p] / r : 0.0;
            rot[p][0] = c, rot[p][1] = s;
            rotate_rows(p, c, s, p);
            h[p + 1][p] = 0.0;
        }
        for (size_t p = 0; p < 2; ++p) rotate_columns(p, rot[p][0], rot[p][1]);
        for (size_t i = 0; i < 3; ++i) h[i][i] = h[i][i] + shift;
    }
    sort_down(w);
}

// A 3x3 matrix that keeps a 1x1 diagonal block apart (a row or a column zero beside its
// diagonal element, where it meets a zero corner): triangular and block-diagonal ones
// among them. Rotations that leave that block alone keep its value exactly, where a
// defective pair beside it would move by the square root of rounding through `deflate`.
bool splits(const Small<double>& m) {
    const auto& a = m.a;
    return (a[2][0] == 0.0 && (a[1][0] == 0.0 || a[2][1] == 0.0)) ||
           (a[0][2] == 0.0 && (a[0][1] == 0.0 || a[1][2] == 0.0));
}

// The eigenvalues of a 3x3 matrix from its eigenvector v for λ, a simple eigenvalue: a
// similarity that takes v to e0 leaves vᵀ·A·v in the corner and the block Pᵀ·A·P (P
// completing v; symmetric for a symmetric matrix) beside it, whose pair `stable_pair`
// gives. Largest first into d; false where the vector is not found.
bool deflate(const Small<double>& m, double l, bool symmetric, double* d) {
    NullBasis basis;
    if (!null_basis(m.a, l, basis)) return false;
    const auto& [v, p1, p2] = basis;
    Vec3 ap1 = times(m.a, p1), ap2 = times(m.a, p2);
    double b00 = dot3(p1, ap1), b01 = dot3(p1, ap2), b10 = dot3(p2, ap1), b11 = dot3(p2, ap2);
    if (symmetric) b01 = b10 = (b01 + b10) * 0.5;
    stable_pair(b00, b01, b10, b11, d);
    d[2] = dot3(v, times(m.a, v));
    sort_down(d);
    return true;
}

// Orthonormal eigenvectors of a symmetric 3x3 matrix from that of its most isolated
// eigenvalue w[k], off by about its rounding over the gap: the plane orthogonal to it holds
// the other two, which the rotation that diagonalises the block Pᵀ·A·P gives (P completing
// it). Columns in the order of w; false where the vector is not found.
bool deflated_vectors(const Small<double>& m, const double* w, double* v) {
    double gap;
    size_t k = most_isolated(w, gap);
    NullBasis basis;
    if (!null_basis(m.a, w[k], basis)) return false;
    const auto& [u, p1, p2] = basis;
    Vec3 ap1 = times(m.a, p1), ap2 = times(m.a, p2);
    double b00 = dot3(p1, ap1), b11 = dot3(p2, ap2), b01 = (dot3(p1, ap2) + dot3(p2, ap1)) * 0.5;
    Rotation r = b01 != 0.0 ? zeroing_rotation(b00, b11, b01) : Rotation{0.0, 1.0, 0.0};
    Vec3 x1, x2;  // x1 holds b00 − t·b01, x2 holds b11 + t·b01
    for (size_t i = 0; i < 3; ++i) x1[i] = r.c * p1[i] - r.s * p2[i], x2[i] = r.s * p1[i] + r.c * p2[i];
    if (b00 - r.t * b01 < b11 + r.t * b01) std::swap(x1, x2);
    size_t i = k == 0 ? 1 : 0, j = k == 2 ? 1 : 2;  // the other two, larger first
    for (size_t row = 0; row < 3; ++row) v[row * 3 + k] = u[row], v[row * 3 + i] = x1[row], v[row * 3 + j] = x2[row];
    return true;
}

// How the values of `eigenvalues` came.
enum class Spectrum { Complex, Closed, Rotated };

// The eigenvalues at unit scale, largest first. The closed forms give them, unless they
// are complex. Where the 3x3 cubic's rounding may exceed CUBIC_WITHIN of the largest
// element (close or repeated eigenvalues), the roots held keep their value and the others
// come from `deflate` by the vector of the most isolated root, where that vector is within
// CUBIC_WITHIN; elsewhere, and for a matrix that `splits` (a diagonal one gives its
// diagonal), rotations of the matrix give all three: Jacobi's for a symmetric matrix (its
// vectors into v), QR steps otherwise.
Spectrum eigenvalues(const Small<double>& m, bool symmetric, double* w, double* v) {
    if (m.n == 2) return eig2x2(m, w, symmetric) ? Spectrum::Closed : Spectrum::Complex;
    CubicRounding rounding = cubic_rounding(m.a);
    if (!eig3x3(m, w, symmetric)) return Spectrum::Complex;
    if (!std::all_of(w, w + 3, [](double x) { return std::isfinite(x); })) return Spectrum::Closed;
    RootBounds b = cubic_error(rounding, w);
    double within = CUBIC_WITHIN * largest_magnitude(m);
    bool held[3];
    for (size_t i = 0; i < 3; ++i) held[i] = b.num[i] <= within * b.den[i];
    if (held[0] && held[1] && held[2]) return Spectrum::Closed;
    double gap, again[3];
    size_t k = most_isolated(w, gap);
    if (!splits(m) && b.num[k] <= CUBIC_WITHIN * gap * b.den[k] && deflate(m, w[k], symmetric, again)) {
        merge_held(w, again, held);
        return Spectrum::Closed;
    }
    if (!symmetric) {
        qr_values(m, w);
        return Spectrum::Closed;
    }
    jacobi(m, w, v);
    return Spectrum::Rotated;
}

Array values_at_scale(const double* w, size_t n, int e) {
    Array out = Array::uninitialized(Shape{n});
    for (size_t i = 0; i < n; ++i) out.origin()[i] = times_power_of_two(w[i], e);
    return out;
}

std::tuple<Array, Array> small_eig(const Array& a) {
    if (!is_square(a)) throw_value_error("eig requires a square matrix");
    size_t n = a.shape()[0];
    if (n != 2 && n != 3) throw_value_error("eig only supports 2x2 and 3x3 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    double w[3], v[9];
    bool symmetric = is_symmetric(m);
    Spectrum spectrum = eigenvalues(m, symmetric, w, v);
    if (spectrum == Spectrum::Complex) throw_value_error("eig does not support complex eigenvalues");
    if (spectrum == Spectrum::Closed) {
        if (n == 2) eigvecs2(m, w, v);
        else eigvecs3(m, w, v);
        bool finite = std::all_of(w, w + n, [](double x) { return std::isfinite(x); });
        if (finite && symmetric) {
            if (!symmetric_vectors_hold(m, w, v) &&
                !(n == 3 && symmetric_vectors_hold(m, w, v, ORTHOGONAL_FAR, RESIDUAL_FAR) && deflated_vectors(m, w, v) &&
                  symmetric_vectors_hold(m, w, v)))
                jacobi(m, nullptr, v);
        } else if (finite && n == 3) {
            separate_repeated(m, w, v);
        }
    }
    return {values_at_scale(w, n, e), from_rows(n, n, v)};
}

}  // namespace

std::tuple<Array, Array> eig(const Array& a) { return small_eig(a); }

std::tuple<Array, Array> eigh(const Array& a) {
    if (!is_square(a)) throw_value_error("eigh requires a square matrix");
    if (a.shape()[0] != 2 && a.shape()[0] != 3) throw_value_error("eigh only supports 2x2 and 3x3 matrices");
    return small_eig(a);
}

Array eigvals(const Array& a) {
    if (!is_square(a)) throw_value_error("eigvals requires a square matrix");
    size_t n = a.shape()[0];
    if (n != 2 && n != 3) throw_value_error("eigvals only supports 2x2 and 3x3 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    double w[3], v[9];
    if (eigenvalues(m, is_symmetric(m), w, v) == Spectrum::Complex)
        throw_value_error("eigvals does not support complex eigenvalues");
    return values_at_scale(w, n, e);
}

// ---- singular values -------------------------------------------------------------------------

namespace {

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

// The closed form squares A: a small singular value loses its digits to the large one's
// rounding, and U, Vt with it. Kept where U·S·Vt = A and both are orthogonal within this
// (unit scale).
constexpr double SVD_WITHIN = 5e-13;

bool svd_holds(const Svd2& r, const double (&a)[3][3]) {
    const double *u = r.u, *vt = r.vt;
    for (size_t i = 0; i < 2; ++i)
        for (size_t j = 0; j < 2; ++j) {
            double back = u[i * 2] * r.s[0] * vt[j] + u[i * 2 + 1] * r.s[1] * vt[2 + j];
            double u_cols = u[i] * u[j] + u[2 + i] * u[2 + j];
            double vt_rows = vt[i * 2] * vt[j * 2] + vt[i * 2 + 1] * vt[j * 2 + 1];
            double unit = i == j ? 1.0 : 0.0;
            if (!(std::fabs(back - a[i][j]) <= SVD_WITHIN && std::fabs(u_cols - unit) <= SVD_WITHIN &&
                  std::fabs(vt_rows - unit) <= SVD_WITHIN))
                return false;
        }
    return true;
}

// Two rotations: G·A is symmetric, then J diagonalises it (Jᵀ·G·A·J = diag(d)), so
// A = (Gᵀ·J)·diag(d)·Jᵀ; signs move from d into U, the larger value comes first. Exact
// to rounding at any condition.
Svd2 svd_rotations(const double (&a)[3][3]) {
    double x = a[0][0] + a[1][1], y = a[1][0] - a[0][1];
    double rho = std::hypot(x, y);
    double c = rho > 0.0 ? x / rho : 1.0, s = rho > 0.0 ? y / rho : 0.0;
    double b00 = c * a[0][0] + s * a[1][0], b01 = c * a[0][1] + s * a[1][1], b11 = c * a[1][1] - s * a[0][1];
    double d[2] = {b00, b11};
    Rotation j{0.0, 1.0, 0.0};
    if (b01 != 0.0) {
        j = zeroing_rotation(b00, b11, b01);
        d[0] = b00 - j.t * b01;
        d[1] = b11 + j.t * b01;
    }
    const double cj = j.c, sj = j.s;
    double u[2][2] = {{c * cj + s * sj, c * sj - s * cj}, {s * cj - c * sj, s * sj + c * cj}};
    double vt[2][2] = {{cj, -sj}, {sj, cj}};
    for (size_t k = 0; k < 2; ++k)
        if (d[k] < 0.0) d[k] = -d[k], u[0][k] = -u[0][k], u[1][k] = -u[1][k];
    size_t first = d[0] >= d[1] ? 0 : 1, second = 1 - first;
    return {{u[0][first], u[0][second], u[1][first], u[1][second]},
            {d[first], d[second]},
            {vt[first][0], vt[first][1], vt[second][0], vt[second][1]}};
}

// The closed form's smaller value carries the rounding of AᵀA divided by itself: it is kept
// where σ1·σ2 = |det A| holds to within PAIR_WITHIN·σ1² beyond the determinant's rounding,
// so that σ2 is within that of the largest.
bool product_holds(const Svd2& r, const double (&a)[3][3]) {
    double rounding = (2 * EPS) * (std::fabs(a[0][0] * a[1][1]) + std::fabs(a[0][1] * a[1][0]));
    return std::fabs(r.s[0] * r.s[1] - std::fabs(det2(a))) <= PAIR_WITHIN * (r.s[0] * r.s[0]) + rounding;
}

// A 2x2 matrix at unit scale.
Svd2 svd2(const double (&a)[3][3]) {
    Svd2 r = svd_closed(a);
    bool finite = std::isfinite(a[0][0]) && std::isfinite(a[0][1]) && std::isfinite(a[1][0]) && std::isfinite(a[1][1]);
    return !finite || (svd_holds(r, a) && product_holds(r, a)) ? r : svd_rotations(a);
}

// Which of the cubic's roots μ of C = AᵀA give their singular values σ = sqrt(μ) to within
// CUBIC_WITHIN of the largest: each is off by at most min(δ/σ, sqrt(δ)) for an error δ of μ.
// Its bound b from `cubic_error`, with the rounding of C itself (within 3·EPS·trace(C), by
// Weyl), counts every rounding at its worst. A second bound is sharper where C's rounding
// dominates: F = trace(C) = |A|², K = the sum of the squares of A's 2x2 minors and P =
// det A are C's invariants taken from A itself, so that p(μ) = μ³ − F·μ² + K·μ − P² at a
// computed root is about p'(μ)·(μ − μ*), p'(μ) the product of its distances to the other
// two roots; its value, its rounding (a running bound) and F's, K's and P's own bound δ,
// doubled as there. Both reach a small σ3 on many matrices, while σ1·σ2·σ3 = |P| checks it
// sharply where σ1 and σ2 are held; where the cubic's σ3 misses that check, |P| / (σ1·σ2)
// is taken where it passes it. Every check is made and the caller branches once, on their
// outcome: they fail on a good part of ordinary matrices, where a branch on each would be a
// guess.
void singular_values_held(const double (&a)[3][3], double trace, const RootBounds& b, const double* mu, double* sigma,
                          bool* held) {
    double K = 0.0, dK = 0.0, cofactor[3], terms = 0.0;
#pragma GCC unroll 3
    for (size_t i = 0; i < 3; ++i)
#pragma GCC unroll 3
        for (size_t j = 0; j < 3; ++j) {
            size_t i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            double x = a[i1][j1] * a[i2][j2], y = a[i1][j2] * a[i2][j1], minor = x - y;
            double scale = std::fabs(x) + std::fabs(y);  // the minor is within EPS·scale
            K = K + minor * minor;
            dK = dK + std::fabs(minor) * scale;
            if (i == 0) cofactor[j] = minor, terms = terms + std::fabs(a[0][j]) * scale;
        }
    double P = (a[0][0] * cofactor[0] + a[0][1] * cofactor[1]) + a[0][2] * cofactor[2];  // within 2.5·EPS·terms
    double within = CUBIC_WITHIN * sigma[0];
    // The first bound holds σ1 wherever the second does, and the second σ3 wherever the first
    // does (on random matrices, nearly dependent and close ones included): σ1 takes the
    // first alone, σ3 the second alone.
    held[0] = b.num[0] + (3 * EPS) * trace * b.den[0] <= within * std::max(sigma[0], within) * b.den[0];
    for (size_t i = 1; i < 3; ++i) {
        double u = mu[i], au = std::fabs(u);
        double t1 = u - trace, e = std::fabs(t1);
        double t2 = t1 * u;
        e = e * au + std::fabs(t2);
        double t3 = t2 + K;
        e = e + std::fabs(t3);
        double t4 = t3 * u;
        e = e * au + std::fabs(t4);
        double p = t4 - P * P;
        e = e + std::fabs(p) + P * P;
        // Each rounding counted once, at the unit roundoff EPS/2: the evaluation's (EPS/2 of
        // e), F's (5 in a row on each square), K's (its minors' 2 and the 9 of its squares and
        // sum) and P's (5 on each term of its expansion, times 2|P|).
        double rounding = EPS * (0.5 * e + 2.5 * trace * (u * u) + (dK + 5.5 * K) * au + 5 * std::fabs(P) * terms + P * P);
        double den = std::fabs((u - mu[(i + 1) % 3]) * (u - mu[(i + 2) % 3]));
        bool by_bound = b.num[i] + (3 * EPS) * trace * b.den[i] <= within * std::max(sigma[i], within) * b.den[i];
        // σ off by at most within / 4, a tiny σ included
        held[i] = (i == 1 && by_bound) || 2 * (std::fabs(p) + rounding) <= within * std::max(sigma[i], within * 0.125) * den;
    }
    // σ3 within a quarter of the tolerance by the product, and the held values' own errors
    // (within it of σ1 each) move it by at most twice that; no larger than σ2, as the true
    // σ3 is not and σ2 is held
    double pair = sigma[0] * sigma[1], det = std::fabs(P);
    double slack = 0.25 * within * pair - (6 * EPS) * terms, s = std::min(det / pair, sigma[1]);
    bool pair_held = held[0] && held[1], by_product = std::fabs(pair * sigma[2] - det) <= slack;
    bool take = pair_held && !held[2] && !by_product && std::fabs(pair * s - det) <= slack;
    sigma[2] = take ? s : sigma[2];
    held[2] = held[2] || (pair_held && (by_product || take));
}

// The singular values of a 3x3 matrix from its right singular vector v for μ, a simple
// eigenvalue of C = AᵀA: |A·v|, and those of A·P for P completing v. With the columns m0,
// m1 of A·P (the longer first), R = [[|m0|, m0·m1/|m0|], [0, |m0 × m1|/|m0|]] has them,
// and a triangular [[f, g], [0, h]] gives them without cancellation: σ1 ± σ2 =
// sqrt((f ± h)² + g²), and σ2 = f·h/σ1. Largest first into d; false where the vector is
// not found.
bool deflate_singular(const double (&a)[3][3], const double (&c)[3][3], double mu, double* d) {
    NullBasis basis;
    if (!null_basis(c, mu, basis)) return false;
    const auto& [v, p1, p2] = basis;
    Vec3 m0 = times(a, p1), m1 = times(a, p2);
    if (dot3(m0, m0) < dot3(m1, m1)) std::swap(m0, m1);
    double f = length3(m0), big = 0.0, small = 0.0;
    if (f > 0.0) {
        double r = 1.0 / f, g = dot3(m0, m1) * r, h = length3(cross(m0, m1)) * r;
        double sum = std::sqrt((f + h) * (f + h) + g * g), diff = std::sqrt((f - h) * (f - h) + g * g);
        big = (sum + diff) * 0.5;
        small = (f * h) / big;
    }
    d[0] = length3(times(a, v)), d[1] = big, d[2] = small;
    sort_down(d);
    return true;
}

// The singular values of a 3x3 matrix at unit scale by one-sided Jacobi rotations of its
// columns, until every pair is orthogonal to rounding: each within rounding of the
// largest, values far below it included. Largest first.
void jacobi_singular_values(const double (&a)[3][3], double* sigma) {
    Vec3 col[3];
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) col[j][i] = a[i][j];
    // Each sweep squares the columns' cosines near the end; the bound only guarantees it.
    for (int sweep = 0; sweep < 64; ++sweep) {
        bool rotated = false;
        for (size_t p = 0; p < 2; ++p)
            for (size_t q = p + 1; q < 3; ++q) {
                double alpha = dot3(col[p], col[p]), beta = dot3(col[q], col[q]), gamma = dot3(col[p], col[q]);
                if (!(std::fabs(gamma) > EPS * std::sqrt(alpha * beta))) continue;
                rotated = true;
                auto [t, c, s] = zeroing_rotation(alpha, beta, gamma);
                for (size_t k = 0; k < 3; ++k) {
                    double x = col[p][k], y = col[q][k];
                    col[p][k] = c * x - s * y;
                    col[q][k] = s * x + c * y;
                }
            }
        if (!rotated) break;
    }
    for (size_t j = 0; j < 3; ++j) sigma[j] = length3(col[j]);
    sort_down(sigma);
}

// The values not held of a 3x3 matrix at unit scale (C = AᵀA and its trace, μ its
// eigenvalues from the cubic, b their bounds): the vector of the most isolated μ_k is off by an angle θ of about
// its error over the gap; that adds a part of σ_k·θ along u_k to A·P, orthogonal to the
// rest, which moves each value σ by at most min(σ_k·θ, (σ_k·θ)²/σ). Out of line: one
// matrix in ten or so comes here, and the common path stays short.
[[gnu::noinline]] void find_unheld(const double (&a)[3][3], const double (&c)[3][3], double trace, const double* mu,
                                   const RootBounds& b, const bool* held, double* sigma) {
    double gap, again[3];
    size_t k = most_isolated(mu, gap);
    double off = (b.num[k] / b.den[k] + (3 * EPS) * trace) / gap * sigma[k];
    double within = CUBIC_WITHIN * sigma[0];
    if (deflate_singular(a, c, mu[k], again) && (off <= within || off * off <= within * again[2]))
        merge_held(sigma, again, held);
    else
        jacobi_singular_values(a, sigma);
}

}  // namespace

std::tuple<Array, Array, Array> svd(const Array& a) {
    if (a.ndim() != 2 || a.shape()[0] != 2 || a.shape()[1] != 2) throw_value_error("svd only supports 2x2 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    Svd2 r = svd2(m.a);
    double S[4] = {times_power_of_two(r.s[0], e), 0.0, 0.0, times_power_of_two(r.s[1], e)};
    return {from_rows(2, 2, r.u), from_rows(2, 2, S), from_rows(2, 2, r.vt)};
}

Array svdvals(const Array& a) {
    if (a.ndim() != 2) throw_value_error("svdvals requires a 2D array");
    size_t n = a.shape()[0];
    if (a.shape()[1] != n || (n != 2 && n != 3)) throw_value_error("svdvals only supports 2x2 and 3x3 matrices");
    Small<double> m = load(a);
    int e = to_unit_scale(m);
    const auto& x = m.a;
    double out[3];
    if (n == 2) {
        Svd2 r = svd2(x);  // the diagonal of svd's S
        out[0] = r.s[0], out[1] = r.s[1];
    } else {
        double c00 = x[2][0] * x[2][0] + (x[1][0] * x[1][0] + x[0][0] * x[0][0]);
        double c11 = x[2][1] * x[2][1] + (x[1][1] * x[1][1] + x[0][1] * x[0][1]);
        double c22 = x[2][2] * x[2][2] + (x[1][2] * x[1][2] + x[0][2] * x[0][2]);
        double c01 = x[2][1] * x[2][0] + (x[1][0] * x[1][1] + x[0][1] * x[0][0]);
        double c02 = x[2][0] * x[2][2] + (x[0][0] * x[0][2] + x[1][2] * x[1][0]);
        double c12 = x[2][1] * x[2][2] + (x[0][1] * x[0][2] + x[1][2] * x[1][1]);
        double tr = (c00 + c11) + c22;
        double c1 = ((((c00 * c11 - c01 * c01) + c00 * c22) - c02 * c02) + c11 * c22) - c12 * c12;
        double dt = (c12 * c01 - c11 * c02) * c02 + ((c11 * c22 - c12 * c12) * c00 - (c22 * c01 - c02 * c12) * c01);
        const double c[3][3] = {{c00, c01, c02}, {c01, c11, c12}, {c02, c12, c22}};
        CubicRounding rounding = cubic_rounding(c);
        // AᵀA is symmetric: its eigenvalues are real, never refused.
        double mu[3];
        cubic_roots(tr, c1, dt, mu, true);
        for (size_t i = 0; i < 3; ++i) out[i] = std::sqrt(non_negative(mu[i]));
        // Where AᵀA's rounding reaches a small value, the values held keep theirs and one of
        // them separates the others; where none is held, rotations of A give all three.
        if (std::all_of(out, out + 3, [](double v) { return std::isfinite(v); })) {
            RootBounds b = cubic_error(rounding, mu);
            bool held[3];
            singular_values_held(x, tr, b, mu, out, held);
            if (!(held[0] && held[1] && held[2])) [[unlikely]]
                find_unheld(x, c, tr, mu, b, held, out);
        }
    }
    return values_at_scale(out, n, e);
}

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

// ---- QR, Cholesky, powers ----------------------------------------------------------------------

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
    if (!is_square(a)) throw_value_error("cholesky requires a square matrix");
    size_t d = a.shape()[0];
    if (d != 2 && d != 3) throw_value_error("cholesky only supports 2x2 and 3x3 matrices");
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
    if (!is_square(a)) throw_value_error("matrix_power requires a square matrix");
    size_t d = a.shape()[0];
    if (d != 2 && d != 3) throw_value_error("matrix_power only supports 2x2 and 3x3 matrices");
    if (n == 0) {
        Array id = Array::zeros(Shape{d, d});
        for (size_t i = 0; i < d; ++i) id.origin()[i * d + i] = 1.0;
        return id;
    }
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
