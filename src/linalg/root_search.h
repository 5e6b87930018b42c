// The search for the roots the fast path leaves: the rounding of each root on the grid of the
// results, from how many roots lie above the grid's midpoints.
//
// How many roots lie above a point is read from the signs of p, p' and p''/2 there (Budan–
// Fourier: exact where every root is real; the sign of p alone where one root is). Each sign is
// told by a filter or, where it cannot tell, exactly (exact.h):
//  - The filter evaluates in the frame of the point's own scale: q(y) = p(2^t·y)/2^m in bounded
//    double-double, t the point's exponent and m that of p's largest term there, so that a root
//    of any scale, 1e-300 beside 1e300 or at the top of the range, is searched among values of
//    about unit size; terms far below lose themselves below the range, which the bounds take.
//  - The coefficients are those of the matrix (bounded), or those of p re-centred exactly at a
//    double of the grid and rounded once, which hold a cluster there at the cluster's own scale.
// The search gallops from a guess and bisects on the doubles' keys; a root lying exactly on a
// midpoint goes to the even double.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "linalg/settle.h"

namespace tvk::linalg {

// Whether the polynomial's roots are known or decided to be all real, or to hold one real root
// beside a complex pair (whose real part is a root of another polynomial, with one real root).
enum class Kind { AllReal, OneReal };

// What the search rounds: the monic polynomial's coefficients with exponents carried, each
// within its bound of the exact one, and how to make them exactly.
struct Problem {
    int n = 3;
    Form form = Form::Roots;
    Bounded<Scaled> c[3];
    ExactPolynomial (*exact)(const double (&)[3][3], int) = nullptr;
    const double (*stored)[3][3] = nullptr;  // the matrix as stored, for `exact`
    const ExactPolynomial* known = nullptr;    // the exact polynomial, where the caller made it
    // or else, where given, made from another exact polynomial (once a search asks for it)
    const ExactPolynomial* parent = nullptr;
    ExactPolynomial (*derive)(const ExactPolynomial&) = nullptr;
};

// An entry with exponents carried, its magnitude beside it: what a formula runs on where unit
// scale cannot hold the coefficients.
inline SwiftCarried carried(double v) { return {scaled(v), scaled(std::fabs(v))}; }

// A formula's coefficients on carried entries, each bounded by its terms' magnitudes.
template <class Formula>
void carried_coefficients(const SwiftCarried (&x)[3][3], int n, Formula&& formula, Bounded<Scaled>* c) {
    SwiftCarried s[3];
    formula(x, n, s);
    for (int k = 0; k < n; ++k) c[k] = bounded(s[k]);
}

// The problem of a polynomial from the entries as stored, by a formula (a generic callable):
// where the entries lie within the span unit scale holds (`narrow`), at unit scale 2^unit with
// each operation's rounding carried (exactly zero for most integer matrices), then given their
// exponents; else with exponents carried, bounded by their terms' magnitudes.
template <class Formula>
Problem problem_of(const double (&a)[3][3], int n, Form form, bool narrow, int unit, Formula&& formula,
                   ExactPolynomial (*exact)(const double (&)[3][3], int)) {
    Problem pb;
    pb.n = n, pb.form = form, pb.exact = exact, pb.stored = &a;
    if (!narrow) {
        SwiftCarried x[3][3];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) x[i][j] = carried(a[i][j]);
        carried_coefficients(x, n, formula, pb.c);
        return pb;
    }
    Bounded<DD> x[3][3], u[3];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) x[i][j] = exactly(DD{times_power_of_two(a[i][j], -unit), 0.0});
    formula(x, n, u);
    const int root_unit = form == Form::Roots ? unit : 2 * unit;
    for (int k = 0; k < n; ++k)
        pb.c[k] = {times_power(scaled(u[k].v), (n - k) * root_unit), times_power(scaled(u[k].e), (n - k) * root_unit)};
    return pb;
}

// The point x + gap/2 in the variable of a polynomial centred at `centre` (a double of the
// grid): its offset from the centre, or for squares (x + gap/2)² − centre². Two doubles sum
// exactly with exponents carried; adding the half gap and the product round once each.
inline Bounded<Scaled> local_point(Form form, const Point& p, double centre) {
    auto offset = [&](double c) {
        const Bounded<Scaled> d = exactly(scaled(p.x) + scaled(c));
        return p.gap == 0.0 ? d : d + exactly(times_power(scaled(p.gap), -1));
    };
    const Bounded<Scaled> d = offset(-centre);
    return form == Form::Roots ? d : d * offset(centre);
}

// The signs of q, q', q''/2 (the first `need`) at y for the monic q of coefficients c, each in the
// frame of y's scale and its own size: q^(k)(y)/k! = Σ C(j, k)·c_j·y^(j−k) as
// f(z) = Σ C(j, k)·c_j·2^(t·(j−k) − m)·z^(j−k), z = y/2^t of about unit size and m the exponent of
// its largest term there, in bounded double-double (a root far below the others leaves p'' of
// the size of the largest, which p's own frame would lose below the range). Each is q's Taylor
// coefficient times a positive power of two: the same sign. False where one is not told.
inline bool framed_signs(const Bounded<Scaled>* c, int n, const Bounded<Scaled>& y, int need, int* s) {
    static constexpr double CHOOSE[4][3] = {{1, 0, 0}, {1, 1, 0}, {1, 2, 1}, {1, 3, 3}};  // C(j, k)
    const int t = y.v.m.hi == 0.0 ? 0 : exponent(y.v);
    const Bounded<DD> z = read_at(y, t);
    for (int k = 0; k < need; ++k) {
        const int m = largest_term(c, n, t, k);
        Bounded<DD> v = {{CHOOSE[n][k] * times_power_of_two(1.0, std::max((n - k) * t - m, -1100)), 0.0}, 2 * UNDERFLOW_LOSS};
        for (int j = n - 1; j >= k; --j) {
            const int shift = m - t * (j - k);
            const Bounded<DD> f = read_at(c[j], shift);
            v = v * z + (j == k ? f : f * Bounded<DD>{{CHOOSE[j][k], 0.0}, 0.0});
        }
        if ((s[k] = sign_of(v)) == 0) return false;
    }
    return true;
}

// A root of a polynomial centred at `centre`, as a result: the double nearest centre + z, or
// for squares √(centre² + z); with exponents carried besides (`fine`).
inline double result_of(Form form, double centre, const Scaled& z, Scaled* fine) {
    Scaled u = scaled(centre);
    u = form == Form::Roots ? u + z : sqrt(times(u, u) + z);
    if (fine) *fine = u;
    return rounded(u);
}

// The polynomial re-centred at a double of the grid: exactly, then rounded once (within
// 2^-105 of each exact coefficient), or the problem's own at 0.
struct Local {
    double centre = 0.0;
    bool exact = false;
    Bounded<Scaled> c[3];
    Scaled roots[3];  // its roots in its variable, once they are asked for
    int real = 0;     // where one root is real, its index
    bool approximated = false;
};
inline Local exact_local(const ExactPolynomial& p, Form form, double centre) {
    Exact q[3];
    int base = 0;
    exact_taylor(p, form, {centre, 0.0}, q, base);
    Local l;
    l.centre = centre;
    l.exact = true;
    for (int k = 0; k < p.n; ++k) {
        const Scaled v = q[k].rounded((p.n - k) * base);
        l.c[k] = {v, SUM_ROUNDING * magnitude(v)};
    }
    return l;
}

class RootSearch {
public:
    // `roots`: the problem's own roots as approximate gives them, where the caller has them
    RootSearch(const Problem& pb, Kind kind, const Scaled* roots = nullptr) : pb_(pb), kind_(kind) {
        std::copy(pb.c, pb.c + pb.n, locals_[0].c);
        if (roots) std::copy(roots, roots + pb.n, locals_[0].roots), locals_[0].approximated = true;
        count_ = 1;
    }

    // The rounding of root k (largest first) on the grid of the results, searched from a
    // guess: the least key whose upper midpoint the root does not lie beyond; a root on that
    // midpoint goes to the even of the two doubles. `fine`: the root with exponents carried, as
    // nearly as the search knows it.
    double find(int k, double guess, Scaled* fine) {
        int64_t lo = -INFINITE_KEY - 1, hi = INFINITE_KEY;  // the root lies beyond M(lo), not beyond M(hi)
        // root k lies not above root k − 1, which lies not beyond the midpoint above its rounding
        // (in a cluster, that rounding itself most often: tried first)
        const bool after = k > 0 && k == found_ + 1;
        if (after) hi = found_key_;
        bool bracketed_below = false, bracketed_above = false, tie = false;
        int64_t g = after ? hi - 1 : start_key(steered(k, guess));
        uint64_t step = 1;
        int steps = 0;
        // keys apart by up to 2^64: differences taken unsigned
        auto width = [&] { return uint64_t(hi) - uint64_t(lo); };
        auto middle = [&] { return lo + int64_t(width() / 2); };
        while (width() > 1) {
            g = std::clamp(g, lo + 1, hi - 1);
            const Place place = compare(k, g);
            if (after && steps == 0 && place != Place::Beyond) {  // below the root before: from the guess
                hi = g, tie = place == Place::At, ++steps;
                g = start_key(steered(k, guess));
                continue;
            }
            if (place == Place::Beyond) {
                lo = g, bracketed_below = true;
                g = bracketed_above || step >= width() ? middle() : lo + int64_t(step);
            } else {
                hi = g, bracketed_above = true, tie = place == Place::At;
                g = bracketed_below || step >= width() ? middle() : hi - int64_t(step);
            }
            step = std::min(step * 2, uint64_t(1) << 62);
            if (++steps == FAR_GUESS && count_ == 1 && count_ + 1 < LOCALS) {
                // a guess far off: the exact coefficients rounded, which hold every root at its
                // own scale, steer from here
                locals_[count_++] = exact_local(exact(), pb_.form, 0.0);
                fresh_ = true;
            }
            if (fresh_) {  // a polynomial centred exactly nearby: its value steers the search
                fresh_ = false;
                const double better = steered(k, at_key(g));
                    if (!std::isnan(better)) g = start_key(better), step = 1, bracketed_below = bracketed_above = false;
            }
        }
        const int64_t key = tie ? even_of(hi) : hi;
        found_ = k, found_key_ = key;
        if (fine) *fine = fine_of(k, key);
        return at_key(key);
    }

    // The signs of p, p', p''/2 (the first `need`) at a point of the grid, exact: the filter's
    // where it tells them, else the exact polynomial's.
    void exact_signs(const Point& pt, int need, int* s) { signs_at(pt, need, s); }

private:
    enum class Place { Beyond, At, Within };

    // Root k, rounded to the double of `key`, with exponents carried: the value of the polynomial
    // centred nearest it (the newest first) where that lies on the key or beside it.
    Scaled fine_of(int k, int64_t key) {
        for (int i = count_ - 1; i >= 0; --i) {
            Scaled f;
            const double c = candidate(i, k, &f);
            // within one key of it, compared without a difference (keys far apart overflow one)
            if (!std::isnan(c) && key_of(c) <= key + 1 && key <= key_of(c) + 1) return f;
        }
        return scaled(std::isfinite(at_key(key)) ? at_key(key) : 0.0);
    }

    // Where the search starts from a guess: its key, the infinities' neighbours for a guess past
    // the range (a root there rounds to the largest double or beyond).
    static int64_t start_key(double guess) {
        if (std::isnan(guess)) return 0;
        return std::clamp(key_of(guess), -INFINITE_KEY + 1, INFINITE_KEY - 1);
    }

    // Where root k lies against the midpoint above the double of key j.
    Place compare(int k, int64_t j) {
        for (int i = 0; i < seen_count_; ++i)
            if (seen_[i].key == j) return place_of(k, seen_[i].above, seen_[i].zeros);
        int above = 0, zeros = 0;
        count_at(midpoint_above(j), above, zeros);
        if (seen_count_ < MEMORY) seen_[seen_count_++] = {j, above, zeros};
        return place_of(k, above, zeros);
    }
    static Place place_of(int k, int above, int zeros) {
        return above >= k + 1 ? Place::Beyond : above + zeros >= k + 1 ? Place::At : Place::Within;
    }

    // How many roots lie above a point, and its multiplicity as a root: the sign changes of
    // (p, p', p''/2, 1) there, zeros dropped, where every root is real; the sign of p where one is.
    void count_at(const Point& pt, int& above, int& zeros) {
        const int n = pb_.n, need = kind_ == Kind::AllReal ? n : 1;
        if (pb_.form == Form::Squares && (pt.x < 0.0 || (pt.x == 0.0 && pt.gap < 0.0))) {
            above = n, zeros = 0;  // below zero, below every square root
            return;
        }
        int s[4] = {0, 0, 0, 1};
        signs_at(pt, need, s);
        if (kind_ == Kind::OneReal) {
            above = s[0] < 0 ? 1 : 0, zeros = s[0] == 0 ? 1 : 0;
            return;
        }
        s[n] = 1;
        zeros = 0;
        while (zeros < n && s[zeros] == 0) ++zeros;
        above = 0;
        for (int i = zeros, last = s[zeros]; i <= n; ++i)
            if (s[i] != 0) above += s[i] != last, last = s[i];
    }

    // The signs of p, p', p''/2 at a point (the first `need`): by the filter on the polynomial
    // centred nearest it; on one centred exactly at its double, made where none is; else exactly.
    void signs_at(const Point& pt, int need, int* s) {
        int order[LOCALS];
        for (int i = 0; i < count_; ++i) {  // nearest first (inserted in order: a few at most)
            int j = i;
            for (; j > 0 && std::fabs(pt.x - locals_[i].centre) < std::fabs(pt.x - locals_[order[j - 1]].centre); --j)
                order[j] = order[j - 1];
            order[j] = i;
        }
        bool centred = false;
        for (int i = 0; i < count_; ++i) {
            const Local& l = locals_[order[i]];
            centred |= l.exact && l.centre == pt.x;
            if (framed_signs(l.c, pb_.n, local_point(pb_.form, pt, l.centre), need, s)) return;
        }
        if (!centred && count_ + 1 < LOCALS) {
            // with the exact coefficients themselves rounded (centre 0), which hold the roots near
            // zero, a zero root exactly
            if (count_ == 1) locals_[count_++] = exact_local(exact(), pb_.form, 0.0);
            if (pt.x != 0.0) locals_[count_++] = exact_local(exact(), pb_.form, pt.x);
            fresh_ = true;
            const Local& l = locals_[count_ - 1];
            if (framed_signs(l.c, pb_.n, local_point(pb_.form, pt, l.centre), need, s)) return;
        }
        Exact q[3];
        int base = 0;
        exact_taylor(exact(), pb_.form, pt, q, base);
        for (int k = 0; k < need; ++k) s[k] = q[k].sign();
    }

    // Root k as the exact polynomial centred nearest to it tells it (a root far from a centre
    // loses its own digits to the centre's), from x.
    double steered(int k, double x) {
        for (int round = 0; round < 3; ++round) {
            const int near = nearest_exact(x);
            if (near == 0) return x;
            const double better = candidate(near, k, nullptr);
            if (std::isnan(better)) return x;
            if (nearest_exact(better) == near) return better;
            x = better;
        }
        return x;
    }

    // The exact polynomial centred nearest x (0 where there is none).
    int nearest_exact(double x) const {
        int best = 0;
        for (int i = 1; i < count_; ++i)
            if (best == 0 || std::fabs(x - locals_[i].centre) < std::fabs(x - locals_[best].centre)) best = i;
        return best;
    }

    // Root k of the polynomial centred at locals_[i], as a result (NaN where it finds none); where
    // one root is real, that one.
    double candidate(int i, int k, Scaled* fine) {
        Local& l = locals_[i];
        if (!l.approximated) {
            l.real = kind_ == Kind::OneReal ? one_real_roots(l.c, l.roots) : (approximate(l.c, pb_.n, l.roots, true), 0);
            l.approximated = true;
        }
        return result_of(pb_.form, l.centre, l.roots[kind_ == Kind::OneReal ? l.real : k], fine);
    }

    const ExactPolynomial& exact() {
        if (pb_.known) return *pb_.known;
        if (!have_exact_) exact_ = pb_.parent ? pb_.derive(*pb_.parent) : pb_.exact(*pb_.stored, pb_.n), have_exact_ = true;
        return exact_;
    }

    static constexpr int LOCALS = 6, MEMORY = 64, FAR_GUESS = 8;
    const Problem& pb_;
    Kind kind_;
    Local locals_[LOCALS];
    int count_ = 0, found_ = -1;  // the root found last, and its rounding's key
    int64_t found_key_ = 0;
    bool fresh_ = false;
    ExactPolynomial exact_;
    bool have_exact_ = false;
    struct Seen {
        int64_t key;
        int above, zeros;
    };
    Seen seen_[MEMORY];
    int seen_count_ = 0;
};

// Every root of a problem whose roots are real, largest first, as results (`fine`: each with
// exponents carried, or null): the glue of eigenvalues and singular values alike. A square guessed
// below zero is a cluster's rounding, searched from the value before.
inline void search_all(const Problem& pb, double* x, Scaled* fine) {
    Scaled r[3];
    approximate(pb.c, pb.n, r, true);
    const bool roots = pb.form == Form::Roots;
    if (pb.n == 3 ? (roots ? settle_apart<3, Form::Roots>(pb.c, r, x, fine) : settle_apart<3, Form::Squares>(pb.c, r, x, fine))
                  : (roots ? settle_apart<2, Form::Roots>(pb.c, r, x, fine) : settle_apart<2, Form::Squares>(pb.c, r, x, fine)))
        return;
    RootSearch search(pb, Kind::AllReal, r);
    for (int i = 0; i < pb.n; ++i) {
        const bool below_zero = pb.form == Form::Squares && negative(r[i]);
        const double guess = !below_zero ? result_of(pb.form, 0.0, r[i], nullptr) : i > 0 ? x[i - 1] : 0.0;
        x[i] = search.find(i, guess, fine ? &fine[i] : nullptr);
    }
}

}  // namespace tvk::linalg
