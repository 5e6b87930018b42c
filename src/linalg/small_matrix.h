// What the 2x2 and 3x3 functions share: loading a matrix by logical position, bringing it to
// unit scale by an exact power of two, the determinants in their fixed grouping, and the
// arrays the results go into.
#pragma once
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/record.h"

namespace tvk::linalg {

// The spacing of doubles at 1: rounding bounds are multiples of it.
constexpr double EPS = 0x1p-52;

// The element at (i, j) of a 2-D array's real part, by logical position.
inline double at(const Array& a, size_t i, size_t j) {
    return a.origin()[ptrdiff_t(i) * a.strides()[0] + ptrdiff_t(j) * a.strides()[1]];
}

inline bool is_square(const Array& a) { return a.ndim() == 2 && a.shape()[0] == a.shape()[1]; }

// A 2x2 or 3x3 matrix of any element type, loaded by logical position.
template <class T>
struct Small {
    size_t n = 0;
    T a[3][3] = {};
};

inline Small<double> load(const Array& x) {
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

// The 2x2 block left beside row and column s of a 3x3 matrix, in their order: where its
// zeros set row s or column s apart, the matrix splits into a_ss and this block. Always
// inlined, as the code it stands for was: the callers then compile as before, down to which
// of two NaNs an operation passes on.
[[gnu::always_inline]] inline Small<double> block_apart(const double (&a)[3][3], size_t s) {
    const size_t i = std::min((s + 1) % 3, (s + 2) % 3), j = std::max((s + 1) % 3, (s + 2) % 3);
    Small<double> block;
    block.n = 2;
    block.a[0][0] = a[i][i], block.a[0][1] = a[i][j], block.a[1][0] = a[j][i], block.a[1][1] = a[j][j];
    return block;
}

inline Array from_rows(size_t rows, size_t cols, const double* values) {
    Array out = Array::uninitialized(Shape{rows, cols});
    for (size_t i = 0; i < rows * cols; ++i) out.origin()[i] = values[i];
    return out;
}

// ---- scale ----------------------------------------------------------------------------------
// The formulas run on the matrix multiplied by the power of two 2^-e that brings its largest
// magnitude into [1, 2), and their results are scaled back. A power of two scales exactly, so
// results at ordinary scale keep their bits; at extreme scales no product overflows or
// underflows on the way to a result that is a double, and fixed thresholds compare relative
// to the matrix.

// The k with 2^k <= |v| < 2^(k+1), subnormals included (1024 for an infinity or NaN), and
// `zero` for a zero, which has none: each caller says what its zeros count as. From the
// exponent field, as a library call per entry would cost more than the arithmetic it scales.
inline int exponent_of(double v, int zero) {
    int field = int((std::bit_cast<uint64_t>(v) >> 52) & 0x7ff);
    return field != 0 ? field - 1023 : v != 0.0 ? std::ilogb(v) : zero;  // subnormal: rare
}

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

// Both run over all nine places (those beyond n hold zeros, which neither changes), or over
// the N x N block of a matrix whose size is known.
template <size_t N = 3>
void scale_down(Small<double>& m, int e) {
    if (e >= -1023 && e <= 1022) {
        const double factor = times_power_of_two(1.0, -e);  // v·2^-e is one rounding, as ldexp's
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j) m.a[i][j] = m.a[i][j] * factor;
    } else {
        for (size_t i = 0; i < N; ++i)
            for (size_t j = 0; j < N; ++j) m.a[i][j] = times_power_of_two(m.a[i][j], -e);
    }
}

// Magnitudes compare as their bits do, infinities and NaNs above every finite one.
inline uint64_t magnitude_bits(double v) { return std::bit_cast<uint64_t>(v) & ~(uint64_t(1) << 63); }
constexpr uint64_t NON_FINITE_BITS = uint64_t(0x7ff) << 52;

// The e that brings a largest magnitude (as its bits) into [1, 2): 0 for zeros alone, and
// where an infinity or NaN is seen (as `Largest`), which the formulas carry. exponent_of's
// value for a finite nonzero one, on the bits: through exponent_of the callers compiled
// otherwise, and a NaN of the closed forms came out with the other sign.
inline int unit_scale_exponent(uint64_t largest) {
    if (largest >= (uint64_t(1) << 52) && largest < NON_FINITE_BITS) return int(largest >> 52) - 1023;
    if (largest != 0 && largest < (uint64_t(1) << 52)) return std::ilogb(std::bit_cast<double>(largest));
    return 0;
}

// Brings a loaded matrix to unit scale; returns e (the matrix was divided by 2^e): 0 for
// zeros alone, and where an infinity or NaN is seen (as `Largest`), which the formulas carry.
inline int to_unit_scale(Small<double>& m) {
    // one pass of integer maxima, without a branch
    uint64_t largest = 0;
    for (const auto& row : m.a)
        for (double v : row) largest = std::max(largest, magnitude_bits(v));
    int e = unit_scale_exponent(largest);
    scale_down(m, e);
    return e;
}

// The system's errors for a matrix other than a square 2x2 or 3x3 one, which name the function.
[[noreturn, gnu::cold, gnu::noinline]] inline void small_square_error(const Array& a, const char* name) {
    if (!is_square(a)) throw_value_error(std::string(name) + " requires a square matrix");
    throw_value_error(std::string(name) + " only supports 2x2 and 3x3 matrices");
}

// Refuses, with those errors, a matrix that `name` cannot work on.
inline void check_small_square(const Array& a, const char* name) {
    if (!is_square(a) || (a.shape()[0] != 2 && a.shape()[0] != 3)) small_square_error(a, name);
}

// Entries down to 2^-NARROW_SPAN of the largest keep the characteristic polynomial whole at unit
// scale: products of three and their double-double low parts stay normal there
// (2^-3·2^-900·2^-106 is above 2^-1022). A matrix with a smaller nonzero entry takes its
// polynomial with exponents of its own.
constexpr int NARROW_SPAN = 300;

// Whether the stored matrix's nonzero entries lie within 2^NARROW_SPAN of 2^e (its largest
// entry's exponent): read on the stored entries, which a unit scale may take to zero.
inline bool narrow(const Small<double>& stored, int e) {
    for (size_t i = 0; i < stored.n; ++i)
        for (size_t j = 0; j < stored.n; ++j) {
            double v = stored.a[i][j];
            int exponent = exponent_of(v, INT_MAX);  // a zero lies within any span
            if (exponent < e - NARROW_SPAN) return false;
        }
    return true;
}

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

// The rotation by the smaller angle that zeroes the off-diagonal entry of the symmetric 2×2
// [[app, apq], [apq, aqq]] (apq nonzero): θ = (aqq − app)/(2apq), its tangent
// t = sign(θ)/(|θ| + √(θ² + 1)), cosine c = 1/√(t² + 1) and sine s = t·c. √(θ² + 1) is |θ| from
// 2^27 on, where the 1 is lost anyway, so that no square overflows.
struct Rotation {
    double t, c, s;
};
inline double unit_hypot(double x) { return std::fabs(x) >= 0x1p27 ? std::fabs(x) : std::sqrt(x * x + 1.0); }
inline Rotation zeroing_rotation(double app, double aqq, double apq) {
    const double theta = (aqq - app) / (apq + apq);
    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + unit_hypot(theta));
    const double c = 1.0 / unit_hypot(t);
    return {t, c, t * c};
}

// The closed form's roots of x³ − tr·x² + c1·x − dt, largest first, by the trigonometric
// solution of the depressed cubic, for a matrix with an infinity or NaN, which it carries; false
// where its discriminant calls them complex (never with `real`, which clamps).
inline bool closed_roots(double tr, double c1, double dt, double* w, bool real) {
    double p = c1 - (tr * tr) / 3;
    double q = ((c1 * tr) / 3 - ((tr * tr + tr * tr) * tr) / 27) - dt;
    double terms = (std::fabs(p) * p * p) / 27 + (q * q) * 0.25;
    if (!real && (p * p * p) / 27 + (q * q) * 0.25 > 1e-10 * terms + 1e-26) return false;
    // A non-negative p passing the test means three (nearly) equal roots: M is 0 there,
    // where the square root of a negative number would give NaN.
    double M = p > 0.0 ? 0.0 : std::sqrt(p / (-3.0));
    double M3 = (M * M) * M;
    double den = M3 + M3;
    // 0/0 at a triple root: any angle gives the same roots tr/3.
    double L = (q == 0.0 && den == 0.0) ? 0.0 : -q / den;
    if (-1.0 > L) L = -1.0;
    if (1.0 < L) L = 1.0;
    double m2 = M + M;
    double phi = std::acos(L) / 3;
    double shift = tr / (-3.0);
    w[0] = std::cos(phi) * m2 - shift;
    w[1] = std::cos(phi - 2.0943951023931953) * m2 - shift;
    w[2] = std::cos(phi - 4.1887902047863905) * m2 - shift;
    return true;
}

}  // namespace tvk::linalg
