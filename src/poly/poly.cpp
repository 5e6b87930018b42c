#include "poly/poly.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/numbers.h"
#include "core/rescale.h"

namespace tvk::poly {

namespace {

Array vector_array(const std::vector<double>& v) { return Array::from_vector(Shape{v.size()}, v); }

// a·b for sizes of working matrices; an overflow is memory that cannot exist.
size_t checked_product(size_t a, size_t b) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::bad_alloc();
    return r;
}

// An argument's coefficients in logical order: its own storage when it is row-major.
struct Coefficients {
    RowMajor elements;
    size_t n;
    explicit Coefficients(const Array& a) : elements(a), n(a.size()) {}
    const double* data() const { return elements.data(); }
};

// A new vector of n coefficients, each written once by the thread that computes it.
Array new_vector(size_t n) { return Array::uninitialized(Shape{n}); }

}  // namespace

// ---- arithmetic --------------------------------------------------------------------------

namespace {

// a and b aligned on their constants, each coefficient computed as (0.0 + a's part), then
// b's part taken in by `take(r, b)`; a coefficient without an a part starts from 0.0.
template <class Take>
Array aligned_sum(const Array& a, const Array& b, Take take) {
    Coefficients x(a), y(b);
    const size_t n = std::max(x.n, y.n), oa = n - x.n, ob = n - y.n;  // one offset is 0
    Array out = new_vector(n);
    double* r = out.origin();
    const double *p = x.data(), *q = y.data();
    split_range(n, Cost::Cheap, [&](size_t begin, size_t end) {
        const size_t both = std::clamp(std::max(oa, ob), begin, end);
        if (oa == 0)
            for (size_t t = begin; t < both; ++t) r[t] = p[t] + 0.0;
        else
            for (size_t t = begin; t < both; ++t) r[t] = take(0.0, q[t]);
        for (size_t t = both; t < end; ++t) r[t] = take(p[t - oa] + 0.0, q[t - ob]);
    });
    return out;
}

// Product coefficients are made in tiles of this many, each summed in a local row.
constexpr size_t PRODUCT_TILE = 512;

}  // namespace

Array polyadd(const Array& a, const Array& b) {
    return aligned_sum(a, b, [](double r, double v) { return v + r; });
}

Array polysub(const Array& a, const Array& b) {
    return aligned_sum(a, b, [](double r, double v) { return r - v; });
}

Array polymul(const Array& a, const Array& b) {
    Coefficients x(a), y(b);
    const size_t na = x.n, nb = y.n;
    if (na + nb == 0) return new_vector(0);  // no coefficient at all: the empty product
    const size_t n = na + nb - 1;
    if (na == 0 || nb == 0) return Array::zeros(Shape{n});  // no product is formed
    Array out = new_vector(n);
    double* r = out.origin();
    const double *p = x.data(), *q = y.data();
    // r[t] takes a[i]·b[t - i] for i rising, from 0.0: a tile of t takes them for each i in
    // turn, so every coefficient sums in the order of the plain double loop. Tiles are
    // independent (pool) and their rows of i are walked in checked blocks.
    const size_t tiles = (n + PRODUCT_TILE - 1) / PRODUCT_TILE;
    split_lanes(tiles, PRODUCT_TILE * std::min(na, nb), Cost::Cheap, [&](size_t first, size_t last) {
        double acc[PRODUCT_TILE];
        for (size_t k = first; k < last; ++k) {
            const size_t t0 = k * PRODUCT_TILE, t1 = std::min(n, t0 + PRODUCT_TILE);
            const size_t i0 = t0 >= nb ? t0 - (nb - 1) : 0, i1 = std::min(na, t1);
            std::fill_n(acc, t1 - t0, 0.0);
            in_checked_blocks(i1 - i0, [&](size_t b0, size_t b1) {
                at_cpu_level([&] {
                    for (size_t i = i0 + b0; i < i0 + b1; ++i) {
                        const double ai = p[i];
                        const size_t lo = std::max(t0, i), hi = std::min(t1, i + nb);
                        for (size_t t = lo; t < hi; ++t) acc[t - t0] = ai * q[t - i] + acc[t - t0];
                    }
                });
            }, CHECK_EVERY / PRODUCT_TILE);
            std::copy_n(acc, t1 - t0, r + t0);
        }
    });
    return out;
}

// ---- derivatives and integrals -------------------------------------------------------------

namespace {

// Repeated steps are taken by tiles of this many coefficients, this many steps between checks.
constexpr size_t STEP_TILE = 256;
constexpr size_t STEPS_BETWEEN_CHECKS = CHECK_EVERY / STEP_TILE;

// out[i] for i < count: v = in[i], then `steps` times v = step(v, f) with f = first - i at
// the first step and moved by `delta` after each, every f a positive integer. Zero, an
// infinity or NaN stays the same value at every further step: a tile whose values all
// reached one stops there.
template <class Step>
void stepped_coefficients(const double* in, double* out, size_t count, uint64_t steps, size_t first, double delta,
                          Step step) {
    split_lanes(count, size_t(std::min<uint64_t>(steps, CHECK_EVERY)), Cost::Cheap, [&](size_t begin, size_t end) {
        InterruptCheck* interrupt = steps > STEPS_BETWEEN_CHECKS ? current_interrupt_check() : nullptr;
        double f[STEP_TILE];
        for (size_t t0 = begin; t0 < end; t0 += STEP_TILE) {
            const size_t len = std::min(end - t0, STEP_TILE);
            double* v = out + t0;
            for (size_t i = 0; i < len; ++i) {
                v[i] = in[t0 + i];
                f[i] = double(first - (t0 + i));
            }
            for (uint64_t s0 = 0; s0 < steps; s0 += STEPS_BETWEEN_CHECKS) {
                if (interrupt) interrupt->check();
                const uint64_t s1 = std::min<uint64_t>(steps, s0 + STEPS_BETWEEN_CHECKS);
                at_cpu_level([&] {
                    for (uint64_t s = s0; s < s1; ++s)
                        for (size_t i = 0; i < len; ++i) {
                            v[i] = step(v[i], f[i]);
                            f[i] = f[i] + delta;
                        }
                });
                if (s1 < steps && std::all_of(v, v + len, [](double u) { return u == 0.0 || !std::isfinite(u); })) break;
            }
        }
    });
}

}  // namespace

Array polyder(const Array& coef, uint64_t m) {
    Coefficients c(coef);
    const size_t n = c.n;
    if (m > 0 && n == 0) return new_vector(0);  // nothing to differentiate
    // (0.0) is the derivative of a constant and its own.
    if (m >= n && m > 0) return vector_array({0.0});
    // Each step multiplies coefficient i by its power, (length before the step) - 1 - i.
    Array out = new_vector(n - m);
    stepped_coefficients(c.data(), out.origin(), n - m, m, n - 1, -1.0, [](double v, double f) { return f * v; });
    return out;
}

Array polyint(const Array& coef, uint64_t m, double k) {
    Coefficients c(coef);
    const size_t n = c.n;
    size_t total;
    if (__builtin_add_overflow(n, m, &total)) throw std::bad_alloc();
    Array out = new_vector(total);  // checks the size before allocating
    double* r = out.origin();
    // Repetition s (0-based) divides the entry at position t by (length before it) - t:
    // an input coefficient i by n - i, n + 1 - i, ..., n + m - 1 - i in turn, and the
    // constant appended by repetition j by 1, 2, ..., m - 1 - j. The same divisions in the
    // same order as integrating m times, without the quadratic cost.
    stepped_coefficients(c.data(), r, n, m, n, 1.0, [](double v, double f) { return v / f; });
    if (m == 0) return out;
    // k divided by 1, 2, ..., j at position n + m - 1 - j, until a quotient reaches zero, an
    // infinity or NaN, which every further division leaves as it is.
    double g = k;
    r[total - 1] = g;
    uint64_t j = 1;
    for (; j < m; ++j) {
        g = g / double(j);
        r[total - 1 - j] = g;
        if (g == 0.0 || !std::isfinite(g)) break;
    }
    if (j + 1 < m) fill_elements(r + n, m - 1 - j, g);
    return out;
}

namespace {
// A term with an integer power costs up to about 64 products (two per bit of the exponent).
constexpr size_t POWER_TERMS_BETWEEN_CHECKS = CHECK_EVERY / 64;

// m·2^p with m in [1, 2): a value whose exponent is not bounded by the range.
struct WideValue {
    double m;
    int64_t p;
};

// Past this exponent every value is far outside the range; keeps the sums of exponents
// from overflowing at any degree.
constexpr int64_t WIDE_EXPONENT_LIMIT = int64_t(1) << 40;

WideValue wide(double m, int64_t p) {
    const int b = std::ilogb(m);
    return {times_power_of_two(m, -b), std::clamp(p + b, -WIDE_EXPONENT_LIMIT, WIDE_EXPONENT_LIMIT)};
}

// The term c·P(v, e) where P(v, e) left the range: integer_power's products and c's product
// taken on the significands, each rounded as it would be with an unbounded exponent, so that
// a term inside the range comes out as if the power had never left it. v and c are finite
// and non-zero here.
WideValue wide_term_value(double v, uint64_t e, double c) {
    WideValue x = wide(v, 0), r = (e & 1) ? x : WideValue{1.0, 0};
    for (;;) {
        e /= 2;
        if (e == 0) break;
        x = wide(x.m * x.m, 2 * x.p);
        if (e & 1) r = wide(r.m * x.m, r.p + x.p);
    }
    return wide(wide(c, 0).m * r.m, int64_t(std::ilogb(c)) + r.p);
}

// m·2^p as a double: infinite or zero (with m's sign) far beyond the range.
double narrow(double m, int64_t p) { return times_power_of_two(m, int(std::clamp<int64_t>(p, -4096, 4096))); }

double wide_term(double v, uint64_t e, double c) {
    const WideValue t = wide_term_value(v, e, c);
    return narrow(t.m, t.p);
}

// One term of polyval: the power, and where it overflowed or sank below the normal range
// while v and c are ordinary numbers, the term again on significands and exponents if it
// may lie inside the range. log2v is log2|v|, NaN until a term first needs it.
double polyval_term(double v, uint64_t e, double c, double& log2v) {
    const double p = integer_power(v, e);
    if (std::fabs(p) >= std::numeric_limits<double>::min() && std::fabs(p) <= std::numeric_limits<double>::max())
        return p * c;
    if (v == 0.0 || !std::isfinite(v) || !std::isfinite(c)) return p * c;
    if (c == 0.0) return (v < 0.0 && (e & 1)) ? -c : c;  // zero times a finite power, whatever its size
    // A term far beyond the range either way is what the plain product gives, zero or
    // infinite: the long tails of many coefficients at a point away from ±1 stay cheap.
    if (log2v != log2v) log2v = std::log2(std::fabs(v));
    const double magnitude = double(std::ilogb(c)) + double(e) * log2v;
    if (magnitude < -1100.0 || magnitude > 1100.0) return p * c;
    return wide_term(v, e, c);
}

// The value at a finite v where the in-order sum left the range (an infinite or NaN sum).
// A NaN coefficient, an infinite one times 0^e (e > 0) or two infinite terms of opposite
// signs leave the sum's NaN; other infinite coefficients decide by their terms' sign. The
// finite terms are summed again in the same order on significands and exponents, each
// addition rounded as with an unbounded exponent: the true result's infinity where it
// overflows, its value where only a term or a running sum did.
[[gnu::noinline, gnu::cold]] double polyval_beyond(double v, const double* cs, size_t n, double r) {
    bool undefined = false, up = false, down = false;
    WideValue s{0.0, 0};
    in_checked_blocks(n, [&](size_t b, size_t end) {
        for (size_t j = b; j < end; ++j) {
            const uint64_t e = n - 1 - j;
            const double c = cs[j];
            if (std::isnan(c) || (std::isinf(c) && v == 0.0 && e > 0)) {
                undefined = true;
            } else if (std::isinf(c)) {
                (std::signbit(c) != (v < 0.0 && (e & 1)) ? down : up) = true;
            } else if (c != 0.0 && (v != 0.0 || e == 0)) {
                const WideValue t = e == 0 ? wide(c, 0) : wide_term_value(v, e, c);
                // t + s under the larger of their powers of two: exact scalings, one rounding
                const int64_t top = s.m == 0.0 ? t.p : std::max(s.p, t.p);
                const double sum = narrow(t.m, t.p - top) + narrow(s.m, s.p - top);
                s = sum == 0.0 ? WideValue{0.0, 0} : wide(sum, top);
            }
        }
    }, POWER_TERMS_BETWEEN_CHECKS);
    if (undefined || (up && down)) return r;
    if (up || down) return up ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    return narrow(s.m, s.p);
}

}  // namespace

Array polyval(const Array& coef, const Array& x) {
    Coefficients c(coef);
    const size_t n = c.n;
    const double* cs = c.data();
    Array out = Array::uninitialized(x.shape());
    double* r = out.origin();
    RowMajor points(x);
    const double* p = points.data();
    // Points go to the pool by the work of their sums; a long sum checks between blocks.
    split_lanes(out.size(), n, Cost::Cheap, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const double v = p[i];
            double log2v = std::numeric_limits<double>::quiet_NaN();
            r[i] = fold_in_checked_blocks(n, 0.0, [&](double s, size_t b, size_t e) {
                for (size_t j = b; j < e; ++j) s = polyval_term(v, n - 1 - j, cs[j], log2v) + s;
                return s;
            }, POWER_TERMS_BETWEEN_CHECKS);
        }
        for (size_t i = begin; i < end; ++i)
            if (!std::isfinite(r[i]) && std::isfinite(p[i])) [[unlikely]]
                r[i] = polyval_beyond(p[i], cs, n, r[i]);
    });
    return out;
}

// ---- fits and roots -------------------------------------------------------------------------

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();

// The exponent of the largest finite magnitude among the first `count` values (2^e <= it <
// 2^(e + 1)), or 0 when there is none: dividing by 2^e is exact and brings it to unit scale.
int unit_scale_exponent(const double* v, size_t count) {
    double largest = largest_finite(v, count);
    return largest > 0.0 ? std::ilogb(largest) : 0;
}

// Points whose largest magnitude, raised to deg, lies within 2^±FIT_SCALE_BAND are fitted as
// they stand; farther out they are brought to unit scale first, so that the normal
// equations neither overflow nor lose whole columns to the pivot threshold.
constexpr uint64_t FIT_SCALE_BAND = 16;

// Solves A·c = b (order n) by elimination with partial pivoting on the augmented matrix;
// a pivot below the tolerance leaves its column, whose coefficient is then 0.0. Columns and
// rows are taken in checked blocks of about CHECK_EVERY products.
std::vector<double> solve_normal_equations(const double* A, const std::vector<double>& b, size_t n, double tolerance) {
    const size_t w = n + 1;
    ScratchBuffer<double> augmented;
    double* M = augmented.get(n * w);
    split_lanes(n, w, Cost::Cheap, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            std::copy_n(A + i * n, n, M + i * w);
            M[i * w + n] = b[i];
        }
    });
    in_checked_blocks(n, [&](size_t first, size_t last) {
        for (size_t c = first; c < last; ++c) {
            size_t piv_row = c;
            for (size_t r = c + 1; r < n; ++r)
                if (std::fabs(M[r * w + c]) > std::fabs(M[piv_row * w + c])) piv_row = r;
            if (piv_row != c)
                for (size_t t = 0; t < w; ++t) std::swap(M[c * w + t], M[piv_row * w + t]);
            double piv = M[c * w + c];
            if (std::fabs(piv) < tolerance) continue;
            for (size_t j = 0; j < n; ++j) {
                if (j == c) continue;
                double f = M[j * w + c];
                if (f == 0.0) continue;
                double ratio = f / piv;
                for (size_t t = c; t < w; ++t) M[j * w + t] = M[j * w + t] - M[c * w + t] * ratio;
            }
        }
    }, std::max<size_t>(1, CHECK_EVERY / (n * w)));
    std::vector<double> coef(n);
    in_checked_blocks(n, [&](size_t first, size_t last) {
        for (size_t i = n - first; i-- > n - last;) {
            double s = M[i * w + n];
            for (size_t t = i + 1; t < n; ++t) s = s - M[i * w + t] * coef[t];
            // A NaN pivot (normal equations that overflowed) is no small one: it divides.
            coef[i] = !(std::fabs(M[i * w + i]) <= tolerance) ? s / M[i * w + i] : 0.0;
        }
    }, std::max<size_t>(1, CHECK_EVERY / n));
    return coef;
}

}  // namespace

Array polyfit(const Array& x, const Array& y, uint64_t deg) {
    Coefficients xs(x), ys(y);
    // Points and values are paired by position: unpaired ones answer no question.
    if (xs.n != ys.n)
        throw_value_error("polyfit_rs needs as many values as points: " + std::to_string(xs.n) + " points, " +
                          std::to_string(ys.n) + " values");
    if (deg == UINT64_MAX) throw std::bad_alloc();  // deg + 1 coefficients cannot exist
    const size_t n = size_t(deg) + 1, m = xs.n;
    checked_product(checked_product(n, n + 1), sizeof(double));
    checked_product(checked_product(m, n), sizeof(double));
    // A point or value that is NaN or infinite leaves no least-squares polynomial: every
    // coefficient is NaN, not the 0.0 of a column whose pivot fails the smallness test.
    if (!all_finite(xs.data(), m) || !all_finite(ys.data(), m))
        return Array::filled(Shape{n}, std::numeric_limits<double>::quiet_NaN());
    // Fitting u = x / 2^ex to v = y / 2^ey, then scaling the coefficients back, is exact.
    int ex = unit_scale_exponent(xs.data(), m), ey = unit_scale_exponent(ys.data(), m);
    if (uint64_t(std::abs(ex)) * std::min(deg, FIT_SCALE_BAND + 1) <= FIT_SCALE_BAND) ex = 0;
    const double* v = ys.data();
    ScratchBuffer<double> scaled_values, vandermonde, residual;
    if (ey != 0) {
        double* scaled = scaled_values.get(m);
        split_range(m, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) scaled[p] = std::ldexp(v[p], -ey);
        });
        v = scaled;
    }
    // The Vandermonde matrix by columns: column k (power deg - k) of every point, one after
    // another, so that each entry below is one contiguous sum.
    double* V = vandermonde.get(m * n);
    const double* points = xs.data();
    split_lanes(m, n, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t p = b; p < e; ++p) {
            const double u = ex != 0 ? std::ldexp(points[p], -ex) : points[p];
            for (size_t k = 0; k < n; ++k) V[k * m + p] = integer_power(u, deg - k);
        }
    });
    // Column i times r over the points, summed in order from 0.0.
    auto column_times = [&](size_t i, const double* r) {
        const double* column = V + i * m;
        return sum_in_order(m, 0.0, [column, r](size_t p) { return column[p] * r[p]; });
    };
    // The normal equations A·c = Vᵀ·v, every entry of A (the symmetric ones too) and of the
    // right-hand side a sum of its own, on the pool.
    ScratchBuffer<double> normal;
    double* A = normal.get(n * n);
    std::vector<double> rhs(n);
    split_lanes(n * n + n, m, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t q = b; q < e; ++q) {
            if (q < n * n) A[q] = column_times(q / n, V + (q % n) * m);
            else rhs[q - n * n] = column_times(q - n * n, v);
        }
    });
    double largest_diagonal = 0.0;
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(A[i * n + i])) largest_diagonal = std::fmax(largest_diagonal, A[i * n + i]);
    // A pivot counts as zero relative to the matrix: the constant column alone gives a
    // diagonal of m, so with points the tolerance is never below 1e-15.
    const double tolerance = 1e-15 * std::fmax(largest_diagonal, 1.0);
    std::vector<double> coef = solve_normal_equations(A, rhs, n, tolerance);
    if (ex != 0) {
        // Points far from unit scale give coefficients of scales 2^(ex·k) apart, where the
        // rounding of the normal equations shows in the small ones: one refinement by the
        // residual of the fit takes it out.
        double* res = residual.get(m);
        split_lanes(m, n, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) {
                double s = v[p];
                for (size_t k = 0; k < n; ++k) s = s - V[k * m + p] * coef[k];
                res[p] = s;
            }
        });
        split_lanes(n, m, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) rhs[i] = column_times(i, res);
        });
        std::vector<double> correction = solve_normal_equations(A, rhs, n, tolerance);
        for (size_t i = 0; i < n; ++i)
            if (correction[i] != 0.0) coef[i] = coef[i] + correction[i];
    }
    // Coefficient i multiplies u^(deg - i) = x^(deg - i) / 2^(ex·(deg - i)).
    if (ex != 0 || ey != 0)
        for (size_t i = 0; i < n; ++i) {  // deg < 2^32 here: its matrices exist
            long shift = long(ey) - long(ex) * long(deg - i);
            coef[i] = std::ldexp(coef[i], int(std::clamp(shift, -4096L, 4096L)));
        }
    return vector_array(coef);
}

namespace {

// The roots of a·x² + b·x + cc: both real, the one with +√disc first, or the real part and the
// imaginary part (with a's sign) of the complex root.
std::vector<double> quadratic_roots(double a, double b, double cc) {
    // A power of two takes the coefficients to unit scale: exact, so no root changes, and
    // b·b and a·cc can no longer overflow or sink below the normal range.
    const double coefs[] = {a, b, cc};
    if (int e = unit_scale_exponent(coefs, 3); e != 0) {
        a = std::ldexp(a, -e);
        b = std::ldexp(b, -e);
        cc = std::ldexp(cc, -e);
    }
    double disc = ((-4.0 * a) * cc) + b * b;
    double two_a = a + a;
    if (disc >= 0) {
        double root = std::sqrt(disc);
        double plus = (root - b) / two_a, minus = (-b - root) / two_a;
        // Within a factor 2 of |b|, √disc cancels against it and the difference keeps few
        // digits: that root is then cc / a divided by the other, (cc + cc) / (-b ∓ √disc).
        // (A zero a keeps its divisions by zero.)
        if (a != 0.0 && b != 0.0 && root > 0.5 * std::fabs(b) && root < 2.0 * std::fabs(b)) {
            if (b < 0) minus = (cc + cc) / (root - b);
            else plus = (cc + cc) / (-b - root);
        }
        return {plus, minus};
    }
    return {(-b) / two_a, std::sqrt(-disc) / two_a};
}

// Polynomials whose nonzero roots have a product within 2^±ROOT_SCALE_BAND run the steps
// on their companion matrix as it stands; farther out, the columns of the steps fall below
// their norm threshold and the roots are first brought to unit scale.
constexpr double ROOT_SCALE_BAND = 32.0;

// The power of two near the geometric mean of the nonzero roots' magnitudes, or 0 inside
// the band and wherever the coefficients are not finite or lead with a zero.
int root_scale_exponent(const std::vector<double>& c) {
    size_t last = c.size() - 1;
    while (last > 0 && c[last] == 0.0) --last;
    for (double v : c)
        if (!std::isfinite(v)) return 0;
    if (last == 0 || c[0] == 0.0) return 0;
    double log_product = std::log2(std::fabs(c[last])) - std::log2(std::fabs(c[0]));
    if (std::fabs(log_product) <= ROOT_SCALE_BAND) return 0;
    return int(std::lround(log_product / double(last)));
}

// The coefficients of p(2^e·y), highest degree first, brought to unit scale by one more
// power of two: every change is exact (bar values that sink below the normal range).
std::vector<double> scaled_coefficients(const std::vector<double>& c, int e) {
    const size_t N = c.size() - 1;
    std::vector<double> q(c.size());
    long top = LONG_MIN;
    for (size_t k = 0; k <= N; ++k)
        if (c[k] != 0.0) top = std::max(top, long(std::ilogb(c[k])) + long(e) * long(N - k));
    for (size_t k = 0; k <= N; ++k)
        q[k] = c[k] == 0.0 ? c[k] : std::ldexp(c[k], int(long(e) * long(N - k) - top));
    return q;
}

// An N×N row-major matrix of zeros, zeroed row by row between checks for signals: the first
// touch of a long polynomial's matrix is no short pause.
Array zero_matrix(size_t N, InterruptCheck& interrupt) {
    Array m = Array::uninitialized(Shape{N, N});
    for (size_t i = 0; i < N; ++i) {
        interrupt.check();
        std::fill_n(m.origin() + i * N, N, 0.0);
    }
    return m;
}

// The companion matrix of the polynomial in y = x / 2^e, written into a zero matrix.
void write_companion(double* A, const std::vector<double>& c, int e) {
    const size_t N = c.size() - 1;
    const std::vector<double> q = e == 0 ? c : scaled_coefficients(c, e);
    for (size_t r = 0; r < N; ++r) A[r * N + N - 1] = (-q[N - r]) / q[0];
    for (size_t r = 0; r + 1 < N; ++r) A[(r + 1) * N + r] = 1.0;
}

// From this order on, one step is a long piece of work (about 2·N³ products); shorter
// ones take under a millisecond each.
constexpr size_t LONG_STEP_ORDER = 64;
constexpr size_t SHORT_STEPS_CHECKED = 16;

// The unshifted steps' matrices, made once: each step computes what fresh zeroed ones would
// give (R's lower triangle stays zero; Q's columns and the product's rows are written whole)
// without touching new memory at every step.
struct UnshiftedSteps {
    size_t N;
    InterruptCheck& interrupt;
    Array a = zero_matrix(N, interrupt), next = zero_matrix(N, interrupt);
    Array q_columns = zero_matrix(N, interrupt), r = zero_matrix(N, interrupt);  // Q's columns one after another
    std::vector<double> v = std::vector<double>(N);
    size_t taken = 0;  // steps so far

    // One step, A = R·Q, Q and R by modified Gram-Schmidt column by column. A long step asks
    // for signals between its columns and rows, short ones every SHORT_STEPS_CHECKED: a
    // check reads the clock, which would cost a small polynomial more than its steps.
    void step() {
        const bool long_step = N >= LONG_STEP_ORDER;
        if (!long_step && taken++ % SHORT_STEPS_CHECKED == 0) interrupt.check();
        const double* A = a.origin();
        double *Qc = q_columns.origin(), *R = r.origin();
        for (size_t j = 0; j < N; ++j) {
            if (long_step) interrupt.check();
            for (size_t l = 0; l < N; ++l) v[l] = A[l * N + j];
            for (size_t i = 0; i < j; ++i) {
                const double* q = &Qc[i * N];
                double rij = q[0] * v[0];
                for (size_t l = 1; l < N; ++l) rij = rij + q[l] * v[l];
                R[i * N + j] = rij;
                for (size_t l = 0; l < N; ++l) v[l] = v[l] - q[l] * rij;
            }
            double s = -0.0;
            for (size_t l = 0; l < N; ++l) s = s + v[l] * v[l];
            double nrm = std::sqrt(s);
            R[j * N + j] = nrm;
            for (size_t l = 0; l < N; ++l) Qc[j * N + l] = nrm > 1e-15 ? v[l] / nrm : 0.0;
        }
        // Each entry summed over the whole row in order from 0.0.
        for (size_t i = 0; i < N; ++i) {
            if (long_step) interrupt.check();
            double* row = next.origin() + i * N;
            std::fill_n(row, N, 0.0);
            for (size_t l = 0; l < N; ++l) {
                double rv = R[i * N + l];
                for (size_t j = 0; j < N; ++j) row[j] = row[j] + rv * Qc[j * N + l];
            }
        }
        std::swap(a, next);
    }
};

// An upper Hessenberg matrix of order N, row-major, viewed in place.
struct Hessenberg {
    double* a;
    size_t N;
    double largest;  // the largest magnitude of the whole matrix
    double& operator()(size_t i, size_t j) const { return a[i * N + j]; }
    // The entry below the diagonal in column i - 1 is rounding next to its two neighbours
    // (next to the matrix where both are zero).
    bool splits_at(size_t i) const {
        double beside = std::fabs((*this)(i - 1, i - 1)) + std::fabs((*this)(i, i));
        return std::fabs((*this)(i, i - 1)) <= EPS * (beside > 0.0 ? beside : largest);
    }
};

// The two eigenvalues of the 2×2 block at (i, i), the one nearer its first diagonal entry
// first, or false when they are complex. The difference that could cancel is avoided.
bool real_eigenvalues_2x2(const Hessenberg& H, size_t i, double& first, double& second) {
    double a = H(i, i), b = H(i, i + 1), c = H(i + 1, i), d = H(i + 1, i + 1);
    double p = 0.5 * (a - d), disc = p * p + b * c;
    if (!(disc >= 0)) return false;
    double z = p + std::copysign(std::sqrt(disc), p);
    double far = d + z, near = z == 0.0 ? d : d - (b * c) / z;
    bool far_first = std::fabs(far - a) <= std::fabs(near - a);
    first = far_first ? far : near;
    second = far_first ? near : far;
    return true;
}

// Shifted QR steps (Givens rotations, shift from the trailing 2×2 block) on H, an
// unreduced block, until its diagonal holds its eigenvalues; false when some of them are
// complex or the steps do not settle.
bool real_eigenvalues(Hessenberg H, InterruptCheck& interrupt) {
    const size_t n = H.N;
    std::vector<double> cs(n), sn(n);
    size_t hi = n - 1, stalled = 0;
    while (hi > 0) {
        interrupt.check();
        size_t lo = hi;
        while (lo > 0 && !H.splits_at(lo)) --lo;
        if (lo == hi) {  // a 1×1 block is an eigenvalue
            --hi;
            stalled = 0;
            continue;
        }
        if (lo + 1 == hi) {  // a 2×2 block: its eigenvalues directly
            double first, second;
            if (!real_eigenvalues_2x2(H, lo, first, second)) return false;
            H(lo, lo) = first;
            H(hi, hi) = second;
            H(hi, lo) = 0.0;
            hi = lo > 0 ? lo - 1 : 0;
            stalled = 0;
            continue;
        }
        if (++stalled > 60) return false;
        // The eigenvalue of the trailing 2×2 block nearer the corner; every 10th step
        // without a split an exceptional shift breaks a cycle.
        double shift = H(hi, hi), first, second;
        if (real_eigenvalues_2x2(H, hi - 1, first, second)) shift = second;
        if (stalled % 10 == 0) shift = H(hi, hi) + 0.75 * std::fabs(H(hi, hi - 1));
        for (size_t p = lo; p <= hi; ++p) H(p, p) -= shift;
        for (size_t p = lo; p < hi; ++p) {  // H - shift = Q·R
            double x = H(p, p), y = H(p + 1, p), r = std::hypot(x, y);
            cs[p] = r == 0.0 ? 1.0 : x / r;
            sn[p] = r == 0.0 ? 0.0 : y / r;
            for (size_t t = p; t <= hi; ++t) {
                double u = H(p, t), w = H(p + 1, t);
                H(p, t) = cs[p] * u + sn[p] * w;
                H(p + 1, t) = cs[p] * w - sn[p] * u;
            }
        }
        for (size_t p = lo; p < hi; ++p) {  // R·Q
            for (size_t t = lo; t <= std::min(p + 2, hi); ++t) {
                double u = H(t, p), w = H(t, p + 1);
                H(t, p) = cs[p] * u + sn[p] * w;
                H(t, p + 1) = cs[p] * w - sn[p] * u;
            }
        }
        for (size_t p = lo; p <= hi; ++p) H(p, p) += shift;
    }
    return true;
}

// What a diagonal value is once the steps are finished.
enum class Found : char {
    not_a_root,     // an entry of a block with complex eigenvalues, as the steps left it
    by_the_steps,   // a 1×1 block the unshifted steps split off
    by_finishing,   // an eigenvalue of a block they left
};

// What the unshifted steps left: converged entries stand; each block that did not split
// off is finished by shifted steps or, for 2×2, by its eigenvalues. A block with complex
// eigenvalues keeps the diagonal the steps left.
void finish_blocks(double* A, size_t N, double largest, std::vector<double>& values, std::vector<Found>& found,
                   InterruptCheck& interrupt) {
    Hessenberg H{A, N, largest};
    for (size_t i = 0; i < N;) {
        size_t j = i + 1;
        while (j < N && !H.splits_at(j)) ++j;
        if (j == i + 1) {
            found[i] = Found::by_the_steps;
        } else if (j == i + 2) {
            if (real_eigenvalues_2x2(H, i, values[i], values[i + 1])) found[i] = found[i + 1] = Found::by_finishing;
        } else {
            const size_t k = j - i;
            std::vector<double> block(k * k, 0.0);
            for (size_t r = 0; r < k; ++r)
                for (size_t t = r > 0 ? r - 1 : 0; t < k; ++t) block[r * k + t] = H(i + r, i + t);
            if (real_eigenvalues(Hessenberg{block.data(), k, largest}, interrupt))
                for (size_t r = 0; r < k; ++r) {
                    values[i + r] = block[r * k + r];
                    found[i + r] = Found::by_finishing;
                }
        }
        i = j;
    }
}

// p(x) for the coefficients q, as if in twice the working precision (Horner's rule with its
// rounding errors carried alongside), and p'(x) plainly.
void evaluate_accurately(const std::vector<double>& q, double x, double& p, double& dp) {
    double s = q[0], carried = 0.0;
    dp = 0.0;
    for (size_t k = 1; k < q.size(); ++k) {
        dp = dp * x + s;
        double product = s * x, product_error = std::fma(s, x, -product);
        double sum = product + q[k], back = sum - product;
        double sum_error = (product - (sum - back)) + (q[k] - back);
        s = sum;
        carried = carried * x + (product_error + sum_error);
    }
    p = s + carried;
}

// A value the steps found that is closer to a root than this, relative to its size, keeps
// its bits: well inside the accuracy the roots are promised. The values found by finishing
// are new and are polished to the last bits.
constexpr double POLISH_TOLERANCE = 1e-12;

// Newton steps on the polynomial q, each with the other values' roots divided out so that two
// values never settle on one root; a step that does not lower the residual is taken back.
void polish_roots(const std::vector<double>& q, std::vector<double>& values, const std::vector<Found>& found,
                  InterruptCheck& interrupt) {
    const size_t count = values.size();
    std::vector<char> settled(count, 0);
    std::vector<double> before(count), residual_before(count, INFINITY);
    for (size_t i = 0; i < count; ++i) settled[i] = found[i] == Found::not_a_root;
    for (int sweep = 0; sweep < 100; ++sweep) {
        interrupt.check();
        bool moved = false;
        for (size_t i = 0; i < count; ++i) {
            if (settled[i]) continue;
            double x = values[i], p, dp;
            evaluate_accurately(q, x, p, dp);
            if (!(std::fabs(p) < residual_before[i])) {
                if (std::isfinite(residual_before[i])) values[i] = before[i];
                settled[i] = 1;
                continue;
            }
            double w = p / dp;
            double tolerance = found[i] == Found::by_the_steps ? POLISH_TOLERANCE * std::fabs(x) : 0.0;
            if (!(std::fabs(w) > tolerance)) {
                settled[i] = 1;
                continue;
            }
            double others = 0.0;
            for (size_t j = 0; j < count; ++j)
                if (j != i && found[j] != Found::not_a_root && values[j] != x) others += 1.0 / (x - values[j]);
            double next = x - w / (1.0 - w * others);
            if (!std::isfinite(next) || next == x) {
                settled[i] = 1;
                continue;
            }
            before[i] = x;
            residual_before[i] = std::fabs(p);
            values[i] = next;
            moved = true;
        }
        if (!moved) break;
    }
}

}  // namespace

Array polyroots(const Array& coef) {
    std::vector<double> c = coef.to_vector();
    size_t n = c.size();
    if (n <= 1) return vector_array({});  // a constant (or nothing) has no roots
    if (n == 2) return vector_array({(-c[1]) / c[0]});
    if (n == 3) return vector_array(quadratic_roots(c[0], c[1], c[2]));
    // 200 unshifted QR steps on the companion matrix; then what they leave is finished.
    const size_t N = n - 1;
    checked_product(checked_product(N, N), 4 * sizeof(double));
    const int e = root_scale_exponent(c);
    InterruptCheck interrupt;
    UnshiftedSteps steps{N, interrupt};
    write_companion(steps.a.origin(), c, e);
    for (int step = 0; step < 200; ++step) steps.step();
    const double* A = steps.a.origin();
    std::vector<double> values(N);
    for (size_t i = 0; i < N; ++i) values[i] = A[i * N + i];
    bool finite = true;
    double largest = 0.0;
    for (size_t k = 0; k < N * N; ++k) {
        finite = finite && std::isfinite(A[k]);
        largest = std::fmax(largest, std::fabs(A[k]));
    }
    if (finite) {
        std::vector<Found> found(N, Found::not_a_root);
        finish_blocks(steps.a.origin(), N, largest, values, found, interrupt);
        polish_roots(scaled_coefficients(c, e), values, found, interrupt);
    }
    if (e != 0)
        for (double& x : values) x = std::ldexp(x, e);
    return vector_array(values);
}

}  // namespace tvk::poly
