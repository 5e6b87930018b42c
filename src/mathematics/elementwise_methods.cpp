#include "mathematics/elementwise_methods.h"

#include <cfloat>
#include <cmath>

#include "core/unary.h"

namespace tvk {

namespace {

// out = op(x, y) for two arrays of one shape: in their shared layout when both are dense
// with the same steps, else row-major in logical order.
template <class Op>
Array map_pair(const Array& x, const Array& y, Op op) {
    size_t n = x.size();
    if (x.is_dense() && y.is_dense() && x.strides() == y.strides()) {
        Array out = array_like_layout(x);
        if (n == 0) return out;
        const double *px = x.dense_begin(), *py = y.dense_begin();
        double* r = out.dense_begin();
        auto run = [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) r[i] = op(px[i], py[i]);
        };
        split_range(n, Cost::Cheap, run);
        return out;
    }
    Array out = Array::uninitialized(x.shape());
    double* r = out.origin();
    for_each_row<2>(x.shape(), {&x.strides(), &y.strides()}, std::array<const double*, 2>{x.origin(), y.origin()}, 0,
                    n, [&](const std::array<const double*, 2>& p, size_t len, const std::array<ptrdiff_t, 2>& s) {
                        for (size_t i = 0; i < len; ++i) *r++ = op(p[0][ptrdiff_t(i) * s[0]], p[1][ptrdiff_t(i) * s[1]]);
                    });
    return out;
}

Array flip_sign(const Array& x) {
    return map_unary(x, [](double v) { return -v; }, Cost::Cheap);
}

bool is_integer_name(const std::string& t) {
    for (const char* n : {"i", "i8", "int", "i16", "i32", "i64", "int8", "intp", "int16", "int32", "int64"})
        if (t == n) return true;
    return false;
}

bool is_complex_name(const std::string& t) {
    for (const char* n : {"c8", "c16", "cfloat", "complex", "cdouble", "complex64", "complex128"})
        if (t == n) return true;
    return false;
}

}  // namespace

double complex_magnitude(double re, double im) {
    // An infinite part makes the magnitude infinite, whatever the other part holds.
    if (std::isinf(re) || std::isinf(im)) return INFINITY;
    double s = re * re + im * im;
    // A square overflowed, or the sum fell below the normal range: scale instead.
    if (s > DBL_MAX && std::isfinite(re) && std::isfinite(im)) return std::hypot(re, im);
    if (s < DBL_MIN && (re != 0.0 || im != 0.0)) return std::hypot(re, im);
    return std::sqrt(s);
}

double round_half_away(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

double power_of_ten(int32_t n) {
    uint64_t m = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
    double f = (m & 1) ? 10.0 : 1.0, p = 10.0;
    for (m >>= 1; m; m >>= 1) {
        p = p * p;
        if (m & 1) f = f * p;
    }
    return n < 0 ? 1.0 / f : f;
}

NdArray conjugate(const NdArray& a) {
    NdArray r(a.data.clone());
    if (a.imag) r.imag = flip_sign(*a.imag);
    return r;
}

Array clip(const Array& x, double lo, double hi) {
    return map_unary(
        x,
        [lo, hi](double v) {
            double m = v > lo ? v : lo;
            if (std::isnan(m)) m = v;
            double y = m < hi ? m : hi;
            return std::isnan(y) ? m : y;
        },
        Cost::Cheap);
}

Array round_half_away(const Array& x, std::optional<int32_t> ndigits) {
    if (!ndigits) return map_unary(x, [](double v) { return round_half_away(v); }, Cost::Cheap);
    double f = power_of_ten(*ndigits);
    return map_unary(
        x,
        [f](double v) {
            // The factor underflowed: every finite element rounds to a zero of its sign.
            if (f == 0.0) return std::isfinite(v) ? std::copysign(0.0, v) : v;
            double scaled = v * f;
            // Scaling overflowed: the element has no digits that far down, it stays.
            if (!std::isfinite(scaled)) return v;
            return round_half_away(scaled) / f;
        },
        Cost::Cheap);
}

NdArray astype(const NdArray& a, const std::string& dtype) {
    std::string t = dtype;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');  // no other character lower-cases into a name
    if (is_integer_name(t))
        return NdArray(map_unary_row_major(a.data, [](double v) { return std::trunc(v); }, Cost::Cheap));
    if (is_complex_name(t)) return NdArray(a.data.clone(), a.imag ? a.imag->clone() : Array::zeros(a.shape()));
    return NdArray(a.data.clone());
}

NdArray negative(const NdArray& a) {
    NdArray r(flip_sign(a.data));
    if (a.imag) r.imag = flip_sign(*a.imag);
    return r;
}

Array absolute(const NdArray& a) {
    if (a.imag) return map_pair(a.data, *a.imag, complex_magnitude);
    return map_unary(a.data, [](double v) { return std::fabs(v); }, Cost::Cheap);
}

}  // namespace tvk
