// The filter that settles most roots of the small-matrix spectra: a polynomial's coefficients in
// double-double, each bounded, seen in a frame (its variable y at the results x = centre + 2^scale·y,
// or x² = 2^(2·scale)·y for squares); each root from a starting value polished by Newton's steps,
// and settled where p's signs at the two midpoints beside its double differ, told from p's Taylor
// terms with a proven bound; roots that share a double settled together, by how many roots lie
// beyond each of its midpoints.
#pragma once
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "linalg/approximate.h"
#include "linalg/exact_det.h"

namespace tvk::linalg {

// Horner's rule in double-double, 2n <= 6 operations each within 2^-103 (bounded.h) of a partial
// value no larger than the sum of the terms' magnitudes: within 6·2^-103 < 2^-100 of that sum.
// The same holds where each sum is add_loose (within 3u² < 2^-104 of |x| + |y|, both partial
// values within that sum) and a product by a variable that is one double (X.lo zero) takes
// DD·double, whose value is the full product's (the term x.hi·X.lo it drops is a zero): the
// bound is on the magnitudes either way. That cheaper rule serves where only the rounded
// results are kept (`Loose`): the root's fine part, which the eigenvectors take, follows the
// accurate sums.
constexpr double HORNER_ROUNDING = 0x1p-100;
// Products and sums of doubles for a slope and a bound, at most eight roundings of u = 2^-53
// each: within 8u(1 + u)^8 < 2^-50 of their magnitudes.
constexpr double PLAIN_ROUNDING = 0x1p-50;

// A polynomial in a frame: p(y) = Σ c[k]·y^k (c[n] the leading coefficient, 1 where monic), each
// coefficient with its magnitude and bound; the results x = centre + 2^scale·y (roots), or
// x² = 2^(2·scale)·y (squares, about 0).
struct Framed {
    int n;
    DD c[4];
    double size[4], error[4];
    double centre;
    int scale;
    void set(int k, const Bounded<DD>& v) { c[k] = v.v, size[k] = magnitude(v.v), error[k] = v.e; }
    Bounded<DD> at(int k) const { return {c[k], error[k]}; }
};

// The frame of a polynomial bounded at unit scale 2^scale (monic: c has n entries).
inline Framed framed(const Bounded<DD>* c, int n, double centre, int scale) {
    Framed q;  // every member set below
    q.n = n, q.centre = centre, q.scale = scale;
    for (int k = 0; k < n; ++k) q.set(k, c[k]);
    q.set(n, exactly(DD{1.0, 0.0}));
    return q;
}

// The coefficients from a formula (a polynomial's object, as `characteristic`) run in Swift
// arithmetic on entries at unit scale, each bounded by its terms' magnitude. Loose: the entries
// as SwiftEntry, the same values at fewer operations, where only the roots' values are kept
// (their bits, zeros' signs aside, are the same either way).
template <int N, class Formula, bool Loose = false>
void fast_coefficients(const double (&at_unit)[3][3], Formula&& formula, Bounded<DD>* c) {
    Swift s[3];
    if constexpr (Loose) {
        SwiftEntry x[3][3];
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) x[i][j] = {at_unit[i][j]};
        formula(x, N, s);
    } else {
        Swift x[3][3];
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) x[i][j] = {{at_unit[i][j], 0.0}, std::fabs(at_unit[i][j])};
        formula(x, N, s);
    }
    for (int k = 0; k < N; ++k) c[k] = bounded(s[k]);
}

template <class Formula>
void fast_coefficients(const double (&at_unit)[3][3], int n, Formula&& formula, Bounded<DD>* c) {
    if (n == 3) fast_coefficients<3>(at_unit, formula, c);
    else fast_coefficients<2>(at_unit, formula, c);
}

// Above the magnitude of every root of a framed monic polynomial: Fujiwara's 2·max |c_k|^(1/(n−k))
// (M. Fujiwara, Tôhoku Math. J. 10, 1916; its last term may be halved, which this does not
// take), each |c_k| at its bound; the roots' own rounding (each within an ulp, two roundings
// after the sum) covered by a factor 1 + 2^-40.
inline double root_bound(const Framed& q) {
    double r = 0.0;
    for (int k = 0; k < q.n; ++k) {
        const double a = q.size[k] * (1.0 + 0x1p-50) + q.error[k];
        r = std::max(r, q.n - k == 1 ? a : q.n - k == 2 ? std::sqrt(a) : std::cbrt(a));
    }
    return 2.0 * r * (1.0 + 0x1p-40);
}

// Starting values (doubles, largest first) for the roots of a monic polynomial: the closed form on
// its coefficients' doubles (three real roots, or where the roots are known to be real, a pair it
// finds taken as its rounding; else false), the one smallest in magnitude from the product of the
// roots over the other two.
template <int N>
bool fast_starts(const Framed& q, bool real, double* start) {
    if (N == 1) {
        start[0] = -q.c[0].hi;
    } else if (N == 2) {
        const double sum = -q.c[1].hi, disc = sum * sum - 4.0 * q.c[0].hi;
        if (!(disc >= 0.0)) return false;
        const double big = (sum >= 0.0 ? sum + std::sqrt(disc) : sum - std::sqrt(disc)) * 0.5;
        const double small = big == 0.0 ? 0.0 : q.c[0].hi / big;
        start[0] = std::max(big, small), start[1] = std::min(big, small);
    } else {
        if (!closed_form(q.c[2].hi, q.c[1].hi, q.c[0].hi, start)) {
            if (!real) return false;
            std::sort(start, start + 3, [](double x, double y) { return x > y; });  // a pair of rounding
        }
        size_t small = std::fabs(start[1]) < std::fabs(start[2]) ? 1 : 2;
        if (std::fabs(start[0]) < std::fabs(start[small])) small = 0;
        const double product = start[small == 0 ? 1 : 0] * start[small == 2 ? 1 : 2];
        if (product != 0.0) start[small] = -q.c[0].hi / product;
    }
    return true;
}

// Starting values for the two smaller roots of a monic cubic whose roots are real and not
// negative (AᵀA's), beside the largest start[0]: their product −c0/r0 and their sum (c1 − product)/r0
// by Vieta's relations, and the pair's quadratic. Where the largest stands far above them, the
// closed form's angle lies beside 0 or π, where its arccosine keeps them only to √u of the
// largest (a graded matrix's); these keep them to a few u of themselves. False where they give
// no such pair.
inline bool starts_beside_largest(const Framed& q, double* start) {
    const double big = start[0];
    if (!(big > 0.0)) return false;
    const double product = -q.c[0].hi / big, sum = (q.c[1].hi - product) / big, disc = sum * sum - 4.0 * product;
    if (!(sum > 0.0 && disc >= 0.0 && product >= 0.0)) return false;
    const double upper = (sum + std::sqrt(disc)) * 0.5;
    start[1] = upper, start[2] = product / upper;
    return upper <= big;
}

// What a root's settling told: p's signs at the midpoints beside its double differ (an odd
// number of roots between them), are alike, or were not told.
enum class Told { No, Odd, Even };
struct Settled {
    double x;    // the result (own units), NaN where none
    DD fine;     // the root in the frame's result variable
    Told told = Told::No;
};

// The neighbourhood of a result x as the frame sees it: x − centre at the frame's scale (to
// double-double) and the half gaps to the midpoints beside x, below and above (0: none, where x is
// an infinity); false where the frame cannot hold them exactly.
struct Midpoints {
    DD at;
    double half[2];
};
inline bool midpoints_of(double x, double centre, int scale, Midpoints& m) {
    const int64_t k = key_of(x);
    double gap[2] = {std::fabs(midpoint_above(k - 1).gap), std::fabs(midpoint_above(k).gap)};
    if (std::isinf(x)) {
        // it stands where the grid's next double would, at ±2^1024 (a double in the frame), so
        // that its one midpoint, DBL_MAX + 2^970, lies half the top binade's gap inside it
        if (centre != 0.0) return false;
        gap[x > 0.0 ? 0 : 1] = 0x1p971, gap[x > 0.0 ? 1 : 0] = 0.0;
        m.at = {std::copysign(times_power_of_two(1.0, 1024 - scale), x), 0.0};
    } else {
        const DD d = two_sum(x, -centre);
        m.at = {times_power_of_two(d.hi, -scale), times_power_of_two(d.lo, -scale)};
    }
    for (int s = 0; s < 2; ++s) m.half[s] = times_power_of_two(gap[s], -scale - 1);
    // exact where no part falls below the normal range (a zero is exact); a half gap is zero only
    // beyond an infinity, which the signs there take for the polynomial's at that end: one that
    // fell below the range (a result near zero in a frame of far larger scale) holds nothing
    auto exact = [](double v) { return v == 0.0 || std::fabs(v) >= 0x1p-1022; };
    auto half = [&](int s) { return m.half[s] >= 0x1p-1022 || (std::isinf(x) && gap[s] == 0.0); };
    return exact(m.at.hi) && exact(m.at.lo) && half(0) && half(1) && std::fabs(m.at.hi) <= 0x1p1000;
}

// The result's double nearest w (in the frame's result variable), and its midpoints in the frame:
// at a normal result of a frame about 0, the frame's own neighbours of w (the grids agree there).
template <bool Centred>
[[gnu::always_inline]] inline bool locate(const Framed& q, double w, double& x, Midpoints& m) {
    if (!Centred) {
        x = times_power_of_two(w, q.scale);
        if (std::fabs(x) >= 0x1p-1022 && std::fabs(x) <= DBL_MAX) {
            const HalfGaps half = half_gaps(w);
            m.at = {w, 0.0}, m.half[0] = half.below, m.half[1] = half.above;
            return true;
        }
        x = rounded_at_scale({w, 0.0}, q.scale);  // a subnormal, or beyond the range
    } else {
        x = q.centre + times_power_of_two(w, q.scale);
    }
    return midpoints_of(x, q.centre, q.scale, m);
}

// The polynomial's variable at a midpoint beside a result (s = 0 the upper one, 1 the lower one),
// within its bound.
template <Form F>
Bounded<DD> point_beside(const Midpoints& m, int s) {
    const Bounded<DD> r = exactly(two_sum(m.at.hi, s == 0 ? m.half[1] : -m.half[0])) + exactly(DD{m.at.lo, 0.0});
    return F == Form::Squares ? r * r : r;
}

// p's sign at a midpoint beside a result, evaluated there (bounded); beyond an infinity, p's sign
// there. 0 where not told.
template <Form F>
[[gnu::noinline]] int sign_beside(const Framed& q, const Midpoints& m, int s) {
    if ((s == 0 ? m.half[1] : m.half[0]) == 0.0) return s == 0 || q.n % 2 == 0 ? 1 : -1;
    const Bounded<DD> y = point_beside<F>(m, s);
    Bounded<DD> v = q.at(q.n);
    for (int k = q.n - 1; k >= 0; --k) v = v * y + q.at(k);
    return sign_of(v);
}

// p and p' at X together by Horner's rule, and the bounds of their errors: Horner's rounding and
// the slope's plain rounding on the magnitudes of their terms, the coefficients' errors carried
// to each, and what leaves the range.
struct Evaluated {
    DD p;
    double slope, bound, slope_error;
};
template <int N, bool Monic, bool Loose = false>
[[gnu::always_inline]] inline Evaluated evaluated(const Framed& q, const DD& X) {
    constexpr int n = N;
    const double lead = Monic ? 1.0 : q.c[n].hi, lead_size = Monic ? 1.0 : q.size[n], lead_error = Monic ? 0.0 : q.error[n];
    const double ax = std::fabs(X.hi);
    auto sum = [](const DD& x, const DD& y) { return Loose ? add_loose(x, y) : x + y; };
    auto times_x = [&](const DD& x) { return Loose && X.lo == 0.0 ? x * X.hi : x * X; };
    DD p = sum(Monic ? X : times_x(q.c[n]), q.c[n - 1]);
    double size = lead_size * ax + q.size[n - 1], slope = lead, slope_size = lead_size;
    double csum = Monic ? q.error[n - 1] : lead_error * ax + q.error[n - 1], dcsum = lead_error;
    for (int k = n - 2; k >= 0; --k) {
        slope = slope * X.hi + p.hi, slope_size = slope_size * ax + size, dcsum = dcsum * ax + csum;
        p = sum(times_x(p), q.c[k]);
        size = size * ax + q.size[k], csum = csum * ax + q.error[k];
    }
    return {p, slope, HORNER_ROUNDING * size + csum + 4 * UNDERFLOW_LOSS, PLAIN_ROUNDING * slope_size + dcsum};
}

// p's signs at the midpoints beside a result (side[0] the upper one, side[1] the lower one) from
// its Taylor terms at X = v (v² for squares), evaluated there: the offsets d of their variable
// from X, and p(X) + p'(X)·d beyond the bounds of p, p' and the terms past them (L the leading
// coefficient, within its error): a cubic's p''/2 at most 3|L·X| + |c2| and its cube's term
// |L·d³|; a quadratic's p''/2 is L itself, which no share of |X| bounds where the grid of the
// results is coarser than the frame's (a centred frame). 0 where not told; beyond an infinity,
// p's sign there.
template <int N, Form F, bool Monic, bool Centred>
[[gnu::always_inline]] inline void taylor_sides(const Framed& q, const Evaluated& at, double v, const DD& X,
                                                const Midpoints& m, int* side) {
    constexpr bool squares = F == Form::Squares;
    constexpr int n = N;
    const double lead_bound = (Monic ? 1.0 : q.size[n]) + (Monic ? 0.0 : q.error[n]), ax = std::fabs(X.hi);
    const double shift = (m.at.hi - v) + m.at.lo;
    const double curve_size = n == 3 ? 3 * lead_bound * ax + q.size[2] + q.error[2] : lead_bound;
    side[0] = 1, side[1] = n % 2 == 0 ? 1 : -1;
    for (int s = 0; s < 2; ++s) {
        const double g = s == 0 ? m.half[1] : -m.half[0];
        if (!Centred && g == 0.0) continue;
        const double d = squares ? (shift + g) * ((m.at.hi + v) + g) : shift + g;
        const double curve = n == 3 ? curve_size * d * d + lead_bound * std::fabs(d * d * d) : curve_size * d * d;
        const double value = at.p.hi + (at.p.lo + at.slope * d);
        const double error =
            at.bound + std::fabs(d) * at.slope_error + curve + PLAIN_ROUNDING * (std::fabs(at.p.hi) + std::fabs(at.slope * d));
        side[s] = std::fabs(value) > error * TOLD_APART ? (value > 0.0 ? 1 : -1) : 0;
    }
}

// One root of a framed polynomial from a start (in its variable): Newton's steps in double-double
// until p's signs at the midpoints beside the result's double are told different, or a step
// leaves the double where it stands.
template <int N, Form F, bool Monic, bool Centred, bool Loose = false>
[[gnu::always_inline]] inline Settled settle_root(const Framed& q, double start) {
    constexpr bool squares = F == Form::Squares;
    constexpr double reach = squares ? 0x1p500 : 0x1p1000;  // no product of the frame leaves the range
    double v = squares ? std::sqrt(std::max(start, 0.0)) : start;
    Settled out;
    for (int step = 0; step < 3; ++step) {
        if (!(std::fabs(v) < reach) || (!Centred && !(std::fabs(v) >= 1.0 / reach))) return out.x = NAN, out;
        const DD X = squares ? two_prod(v, v) : DD{v, 0.0};
        const Evaluated at = evaluated<N, Monic, Loose>(q, X);
        const double newton = (at.p.hi + at.p.lo) / at.slope, move = squares ? newton / (v + v) : newton;
        const double w = v - move;
        Midpoints m;  // the result's double
        if (!locate<Centred>(q, w, out.x, m) || (squares && !(out.x > 0.0))) return out;
        int side[2];
        taylor_sides<N, F, Monic, Centred>(q, at, v, X, m, side);
        if (w == v && (side[0] == 0 || side[1] == 0)) {  // far from the point: p itself there
            for (int s = 0; s < 2; ++s) side[s] = side[s] != 0 ? side[s] : sign_beside<F>(q, m, s);
        }
        out.told = side[0] == 0 || side[1] == 0 ? Told::No : side[0] != side[1] ? Told::Odd : Told::Even;
        if (out.told == Told::Odd || w == v || step == 2) return out.fine = two_sum(v, -move), out;
        v = w;
    }
    return out;
}

// How many roots of a framed polynomial whose roots are real lie beyond a point y (in its
// variable, within its bound): the sign changes of p, p', p''/2, … there (Budan and Fourier, exact
// where every root is real); −1 where a sign is not told.
inline int roots_beyond(const Framed& q, const Bounded<DD>& y) {
    Bounded<DD> c[3], t[3];
    for (int k = 0; k < q.n; ++k) c[k] = q.at(k);
    taylor(c, q.n, q.at(q.n), y, t);
    int count = 0, last = q.c[q.n].hi > 0.0 ? 1 : -1;
    for (int k = q.n - 1; k >= 0; --k) {
        const int s = sign_of(t[k]);
        if (s == 0) return -1;
        count += s != last, last = s;
    }
    return count;
}

// Whether the double x holds exactly `count` roots of the framed polynomial (all real): how many
// lie beyond its lower midpoint less how many beyond its upper one.
template <Form F>
bool holds(const Framed& q, double x, int count) {
    Midpoints m;
    if (!std::isfinite(x) || !midpoints_of(x, q.centre, q.scale, m) || (F == Form::Squares && !(x > 0.0))) return false;
    int beyond[2];
    for (int s = 0; s < 2; ++s)
        if ((beyond[s] = roots_beyond(q, point_beside<F>(m, s))) < 0) return false;
    return beyond[1] - beyond[0] == count;
}

// Every root of a framed monic polynomial whose roots are real, largest first, settled at once from
// starting values: each alone in its double, or a run of them sharing one, as many as lie there.
// False where a root is not so settled; else the results (own units) and each root in the frame's
// result variable (`fine`).
template <int N, Form F, bool Centred, bool Loose = false>
bool settle_all(const Framed& q, const double* start, double* x, DD* fine) {
    Told told[3];
    bool apart = true;  // each alone in its double, in order
    for (int i = 0; i < N; ++i) {
        const Settled s = settle_root<N, F, true, Centred, Loose>(q, start[i]);
        if (i > 0 && !(s.x <= x[i - 1])) return false;  // in order
        x[i] = s.x, fine[i] = s.fine, told[i] = s.told;
        apart &= told[i] == Told::Odd && (i == 0 || s.x < x[i - 1]);
    }
    if (apart) return true;
    for (int i = 0; i < N;) {
        int run = 1;
        while (i + run < N && x[i + run] == x[i]) ++run;
        if (run == 1 ? told[i] != Told::Odd : !holds<F>(q, x[i], run)) return false;
        i += run;
    }
    return true;
}

// The same where the constant coefficient is exactly zero (the matrix's determinant, told
// exactly by the caller): zero is a root, the others those of p/x, which must not be zero too.
template <int N, Form F, bool Loose = false>
bool settle_with_zero(const Framed& q, bool real, double* x, DD* fine) {
    Framed deflated = q;
    deflated.n = N - 1;
    for (int k = 0; k < N; ++k) deflated.c[k] = q.c[k + 1], deflated.size[k] = q.size[k + 1], deflated.error[k] = q.error[k + 1];
    double start[3], y[3];
    DD f[3];
    if (!fast_starts<N - 1>(deflated, real, start) || !settle_all<N - 1, F, false, Loose>(deflated, start, y, f)) return false;
    int k = 0;
    for (int i = 0; i < N - 1; ++i) {
        if (y[i] == 0.0) return false;
        if (k == i && y[i] < 0.0) x[k] = 0.0, fine[k++] = {};
        x[k] = y[i], fine[k++] = f[i];
    }
    if (k == N - 1) x[k] = 0.0, fine[k] = {};
    return true;
}

// The exponent of the largest term of p^(k)/k! at a point of exponent t, the monic p's
// coefficients c carrying exponents (the binomial factors aside): the divisor of a frame there.
inline int largest_term(const Bounded<Scaled>* c, int n, int t, int k) {
    int m = (n - k) * t;  // the leading term's
    for (int j = k; j < n; ++j)
        if (c[j].v.m.hi != 0.0) m = std::max(m, exponent(c[j].v) + t * (j - k));
    return m;
}

// A monic polynomial whose coefficients carry exponents (n of them, bounded) in the frame of a
// result of exponent u: its variable y at x = 2^u·y (x² = 2^(2u)·y for squares), its terms divided
// by 2^m, m the largest term's exponent at y = 1, so that a root of that scale is sought among
// values of about unit size; terms far below lose themselves below the range, which the bounds
// take (a leading term below 2^-1074 there is zero, within 2^-1074).
inline Framed framed_at(const Bounded<Scaled>* c, int n, Form form, int u) {
    const int t = form == Form::Roots ? u : 2 * u, m = largest_term(c, n, t, 0);
    Framed q;  // every member set below
    q.n = n, q.centre = 0.0, q.scale = u;
    for (int k = 0; k < n; ++k) {
        const int shift = m - t * k;
        q.set(k, read_at(c[k], shift));
    }
    const double lead = times_power_of_two(1.0, std::max(n * t - m, -1075));
    q.set(n, lead == 0.0 ? Bounded<DD>{{0.0, 0.0}, 0x1p-1074} : exactly(DD{lead, 0.0}));
    return q;
}

// Every root of a monic polynomial whose coefficients carry exponents and whose roots are real,
// largest first, each settled alone in its double in the frame of its own approximation r[i] (a
// root far from the others keeps its digits there); false where one is not (a cluster, a root
// that no frame of its scale holds), for the search. `fine`: each root with exponents carried.
template <int N, Form F>
bool settle_apart(const Bounded<Scaled>* c, const Scaled* r, double* x, Scaled* fine) {
    for (int i = 0; i < N; ++i) {
        if (!(r[i].m.hi > 0.0) && (F == Form::Squares || r[i].m.hi == 0.0)) return false;
        const int e = exponent(r[i]), u = F == Form::Roots ? e : (e >= 0 ? e : e - 1) / 2;  // ⌊e/2⌋
        const Settled s = settle_root<N, F, false, false>(framed_at(c, N, F, u), rounded(r[i], F == Form::Roots ? -u : -2 * u));
        if (s.told != Told::Odd || (i > 0 && !(s.x < x[i - 1]))) return false;
        x[i] = s.x + 0.0;  // the grid's one zero, as the search gives it
        if (fine) fine[i] = times_power(scaled(s.fine), u);
    }
    return true;
}

// The fast path of a block at unit scale 2^unit, the formula of its polynomial's coefficients
// given: true where every root is settled (from the coefficients, or with zero a root where the
// determinant is told zero exactly, on entries that unit scale holds whole: `narrow_span`), the
// results in own units and each root at unit scale to double-double (`fine`). Centred: the block
// is A − centre·I, and the results A's, on their grid about the centre. Loose: the fine parts are
// not kept, and Horner's rule takes its cheaper sums (above).
template <Form F, bool Centred = false, bool Loose = false, class Formula>
bool fast_path(const double (&at_unit)[3][3], int n, Formula&& formula, int unit, double centre, bool real, bool narrow_span,
               double* x, DD* fine) {
    auto run = [&]<int N>() {
        Bounded<DD> c[3];
        fast_coefficients<N, Formula, Loose>(at_unit, formula, c);
        const Framed q = framed(c, N, centre, unit);
        double start[3];
        if (fast_starts<N>(q, real, start) && settle_all<N, F, Centred, Loose>(q, start, x, fine)) return true;
        if constexpr (F == Form::Squares && N == 3) {
            if (starts_beside_largest(q, start) && settle_all<N, F, Centred, Loose>(q, start, x, fine)) return true;
        }
        return !Centred && narrow_span && sign_of(c[0]) == 0 && determinant_is_zero(at_unit, N) &&
               settle_with_zero<N, F, Loose>(q, real, x, fine);
    };
    return n == 3 ? run.template operator()<3>() : run.template operator()<2>();
}

}  // namespace tvk::linalg
