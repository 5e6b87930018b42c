// The fast path of the small-matrix spectra: the characteristic polynomial's coefficients at
// unit scale in double-double, bounded by their terms' magnitudes; each root from the closed
// form polished by Newton's steps on the grid of the results, and settled where p's signs at the
// two midpoints beside its double differ, told from p's Taylor terms with a proven bound.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "linalg/approximate.h"
#include "linalg/exact_det.h"

namespace tvk::linalg {

// ---- the fast path -------------------------------------------------------------------------------------

// The coefficients for the fast path: a formula (characteristic<Num>, say) run in Swift
// arithmetic on the entries at unit scale, each bounded by its terms' magnitude.
template <int N, class Formula>
void fast_coefficients(const double (&at_unit)[3][3], Formula&& formula, Bounded<DD>* c) {
    Swift x[3][3], s[3];
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) x[i][j] = {{at_unit[i][j], 0.0}, std::fabs(at_unit[i][j])};
    formula(x, N, s);
    for (int k = 0; k < N; ++k) c[k] = bounded(s[k]);
}

// Horner's rule in double-double, 2n <= 6 operations each within 2^-103 (bounded.h) of a partial
// value no larger than the sum of the terms' magnitudes: within 6·2^-103 < 2^-100 of that sum.
constexpr double HORNER_ROUNDING = 0x1p-100;
// Products and sums of doubles for a slope and a bound, at most eight roundings of u = 2^-53
// each: within 8u(1 + u)^8 < 2^-50 of their magnitudes.
constexpr double PLAIN_ROUNDING = 0x1p-50;

// The fast path's starting values (doubles): the closed form on the coefficients' doubles (three
// real roots, else false: the search), the smallest in magnitude from the product of the roots
// over the other two.
template <int N>
bool fast_starts(const Bounded<DD>* c, bool real, double* start) {
    if (N == 1) {
        start[0] = -c[0].v.hi;
    } else if (N == 2) {
        const double sum = -c[1].v.hi, disc = sum * sum - 4.0 * c[0].v.hi;
        if (!(disc >= 0.0)) return false;
        const double big = (sum >= 0.0 ? sum + std::sqrt(disc) : sum - std::sqrt(disc)) * 0.5;
        const double small = big == 0.0 ? 0.0 : c[0].v.hi / big;
        start[0] = std::max(big, small), start[1] = std::min(big, small);
    } else {
        if (!closed_form(c[2].v.hi, c[1].v.hi, c[0].v.hi, start)) {
            if (!real) return false;
            std::sort(start, start + 3, [](double x, double y) { return x > y; });  // a pair of rounding
        }
        size_t small = std::fabs(start[1]) < std::fabs(start[2]) ? 1 : 2;
        if (std::fabs(start[0]) < std::fabs(start[small])) small = 0;
        const double product = start[small == 0 ? 1 : 0] * start[small == 2 ? 1 : 2];
        if (product != 0.0) start[small] = -c[0].v.hi / product;
    }
    return true;
}

// Every root of an ordinary polynomial (T = DD, centre 0), settled at once: from the starting
// values, Newton steps on the grid of the results at unit scale until a step leaves the double
// where it stands, then the signs of p at the midpoints beside it, from p there in double-double,
// the slope and the terms beyond, all bounded. False where a root is not so settled (a cluster, a
// root at the edge of the range, a pair), for the search to take over; else the results (at unit
// scale) and each root to double-double (`fine`).
template <int N, Form F>
bool fast_roots(const Bounded<DD>* c, int unit, bool real, double* x, DD* fine) {
    constexpr int n = N;
    constexpr bool squares = F == Form::Squares;
    double start[3];
    if (!fast_starts<N>(c, real, start)) return false;
    double csize[3], cerror[3];
    for (int k = 0; k < n; ++k) csize[k] = magnitude(c[k].v), cerror[k] = c[k].e;
    for (int i = 0; i < n; ++i) {
        double v = squares ? std::sqrt(std::max(start[i], 0.0)) : start[i];
        bool settled = false;
        for (int step = 0; step < 3 && !settled; ++step) {
            if (!(std::fabs(v) >= 0x1p-1000) || !(std::fabs(v) < INFINITY)) return false;
            const DD X = squares ? two_prod(v, v) : DD{v, 0.0};
            // p and p' at X together by Horner's rule, with the magnitudes of their terms and the
            // coefficients' errors carried to each
            const double ax = std::fabs(X.hi);
            DD p = X + c[n - 1].v;
            double size = ax + csize[n - 1], slope = 1.0, slope_size = 1.0;
            double csum = cerror[n - 1], dcsum = 0.0;
            for (int k = n - 2; k >= 0; --k) {
                slope = slope * X.hi + p.hi, slope_size = slope_size * ax + size, dcsum = dcsum * ax + csum;
                p = p * X + c[k].v;
                size = size * ax + csize[k], csum = csum * ax + cerror[k];
            }
            // the bound of p(X): Horner's rounding, the coefficients' errors, what leaves the range
            const double bound = HORNER_ROUNDING * size + csum + 4 * UNDERFLOW_LOSS;
            const double slope_error = PLAIN_ROUNDING * slope_size + dcsum;
            const double newton = (p.hi + p.lo) / slope, move = squares ? newton / (v + v) : newton;
            // the Newton step's double w, and the signs of p at the midpoints beside it from p's
            // Taylor terms at X: the offsets d of their variable from X, the terms beyond the
            // slope's bounded by p''/2 (at most 3|X| + |c2|) and the cube
            const double w = v - move, own = times_power_of_two(w, unit);
            if (!(std::fabs(own) >= 0x1p-1022) || !(std::fabs(own) <= DBL_MAX)) return false;
            const int64_t key = key_of(w);
            const double up = at_key(key + 1) - w, down = w - at_key(key - 1), shift = w - v;
            int side[2];
            for (int s = 0; s < 2; ++s) {
                const double g = (s == 0 ? up : -down) * 0.5;
                const double d = squares ? (shift + g) * ((w + v) + g) : shift + g;
                const double curve = (3 * ax + csize[n - 1] + cerror[n - 1]) * d * d + std::fabs(d * d * d);
                const double value = p.hi + (p.lo + slope * d);
                const double error = bound + std::fabs(d) * slope_error + curve +
                                     PLAIN_ROUNDING * (std::fabs(p.hi) + std::fabs(slope * d));
                side[s] = std::fabs(value) > error * TOLD_APART ? (value > 0.0 ? 1 : -1) : 0;
            }
            settled = side[0] != 0 && side[1] != 0 && side[0] != side[1];
            if (settled) x[i] = w, fine[i] = two_sum(v, -move);
            else if (w == v) return false;
            v = w;
        }
        if (!settled) return false;
    }
    for (int i = 0; i + 1 < n; ++i)
        if (!(x[i] > x[i + 1])) return false;  // intervals apart, in order
    return true;
}


// The same where the constant coefficient is exactly zero (the matrix's determinant, told
// exactly by the caller): zero is a root, the others those of p/x, which must not be zero too.
template <int N, Form F>
bool fast_roots_with_zero(const Bounded<DD>* c, int unit, bool real, double* x, DD* fine) {
    double y[3];
    DD f[3];
    if (!fast_roots<N - 1, F>(c + 1, unit, real, y, f)) return false;
    int k = 0;
    for (int i = 0; i < N - 1; ++i) {
        if (y[i] == 0.0) return false;
        if (k == i && y[i] < 0.0) x[k] = 0.0, fine[k++] = {};
        x[k] = y[i], fine[k++] = f[i];
    }
    if (k == N - 1) x[k] = 0.0, fine[k] = {};
    return true;
}

// The fast path of a block at unit scale 2^unit, the formula of its polynomial's coefficients
// given: true where every root is settled (from the coefficients, or with zero a root where the
// determinant is told zero exactly, on entries that unit scale holds whole: `narrow_span`), the
// results in own units and each root at unit scale to double-double (`fine`).
template <Form F, class Formula>
bool fast_path(const double (&at_unit)[3][3], int n, Formula&& formula, int unit, bool real, bool narrow_span, double* x,
               DD* fine) {
    Bounded<DD> c[3];
    bool settled = n == 3 ? (fast_coefficients<3>(at_unit, formula, c), fast_roots<3, F>(c, unit, real, x, fine))
                          : (fast_coefficients<2>(at_unit, formula, c), fast_roots<2, F>(c, unit, real, x, fine));
    if (!settled && narrow_span && sign_of(c[0]) == 0 && determinant_is_zero(at_unit, n))
        settled = n == 3 ? fast_roots_with_zero<3, F>(c, unit, real, x, fine) : fast_roots_with_zero<2, F>(c, unit, real, x, fine);
    if (settled)
        for (int i = 0; i < n; ++i) x[i] = times_power_of_two(x[i], unit);
    return settled;
}

}  // namespace tvk::linalg
