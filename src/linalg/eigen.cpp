// Eigenvalues and eigenvectors of real 2x2 and 3x3 matrices with a real spectrum: the contract
// and the routes are stated at eig, eigh and eigvals (end of file).
#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <tuple>
#include <type_traits>

#include "core/cpu_level.h"
#include "core/errors.h"
#include "linalg/settle.h"
#include "linalg/root_search.h"
#include "linalg/small.h"
#include "linalg/small_matrix.h"

namespace tvk::linalg {

namespace {

bool is_symmetric(const Small<double>& m) {
    for (size_t i = 0; i < m.n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (!(m.a[i][j] == m.a[j][i])) return false;
    return true;
}

// A 3x3 matrix that keeps a 1x1 diagonal block apart: a row or a column zero beside its
// diagonal element (triangular and block-diagonal ones among them). That element is an
// eigenvalue exactly, and the other two are those of the 2x2 block left: the index of the
// element, or 3.
size_t split_index(const double (&a)[3][3]) {
    for (size_t s = 0; s < 3; ++s) {
        size_t i = (s + 1) % 3, j = (s + 2) % 3;
        if ((a[i][s] == 0.0 && a[j][s] == 0.0) || (a[s][i] == 0.0 && a[s][j] == 0.0)) return s;
    }
    return 3;
}

// ---- the characteristic polynomial -------------------------------------------------------------------

// det(x·I − A) = x^n + c[n−1]·x^(n−1) + … + c[0], in any arithmetic: an object, which the settling
// steps take as a template argument and call directly (a reference to an always-inline function
// is an indirect call where the optimiser does not follow it, and does not compile there).
struct Characteristic {
    template <class Entry, class Num>
    [[gnu::always_inline]] void operator()(const Entry (&a)[3][3], int n, Num* c) const {
        const Num trace = n == 2 ? a[0][0] + a[1][1] : (a[0][0] + a[1][1]) + a[2][2];
        const Num m01 = a[0][0] * a[1][1] - a[0][1] * a[1][0];
        c[n - 1] = -trace;
        if (n == 2) {
            c[0] = m01;
            return;
        }
        const Num m12 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
        c[1] = (m01 + (a[0][0] * a[2][2] - a[0][2] * a[2][0])) + m12;
        const Num det = (a[0][0] * m12 - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0])) +
                        a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        c[0] = -det;
    }
};
constexpr Characteristic characteristic;

ExactPolynomial exact_characteristic(const double (&a)[3][3], int n) { return exact_polynomial(a, n, Form::Roots, characteristic); }

// The polynomial whose real root is a complex pair's real part (pair_part), exactly: at half
// the base, 2^-(base − 1), where its coefficients are integers.
ExactPolynomial pair_part_of(const ExactPolynomial& p) {
    ExactPolynomial g;
    g.n = 3, g.base = p.base - 1;
    g.c[2] = p.c[2].shifted(1);
    g.c[1] = p.c[2] * p.c[2] + p.c[1];
    g.c[0] = p.c[1] * p.c[2] - p.c[0];
    return g;
}
ExactPolynomial exact_pair_part(const double (&a)[3][3], int n) { return pair_part_of(exact_characteristic(a, n)); }

// The polynomial of A − c·I with exponents carried, c the diagonal's mean: A's roots less c, its
// coefficients' terms of the roots' spread about c rather than of their size, so that the
// filter tells the discriminant and pair_beyond (of one weight in the roots' differences: a
// shift keeps their signs) of a cluster, a near-scalar matrix or a pair far below the line,
// where A's own coefficients lose them to their rounding. Each a_ii − c is exact as a
// double-double and enters as the sum of its two parts, one operation more in each term (within
// the bound's 64). False where the diagonal lies no nearer c than 0 (the coefficients at 0 lose
// nothing more: nothing is tried) or a difference leaves the range.
bool centred_coefficients(const double (&a)[3][3], int n, Bounded<Scaled>* c) {
    double centre = 0.0;  // no sum leaves the range: each term is at most a third (a half) of an entry
    for (int i = 0; i < n; ++i) centre += a[i][i] * (n == 3 ? 1.0 / 3.0 : 0.5);
    for (int i = 0; i < n; ++i)
        if (!(std::fabs(a[i][i] - centre) < std::fabs(centre))) return false;
    SwiftCarried x[3][3];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i != j) {
                x[i][j] = carried(a[i][j]);
                continue;
            }
            const DD d = two_sum(a[i][i], -centre);
            if (!std::isfinite(d.hi)) return false;
            x[i][i] = carried(d.hi) + carried(d.lo);
        }
    carried_coefficients(x, n, characteristic, c);
    return true;
}

// ---- eigenvalues -------------------------------------------------------------------------------------


// An eigenvalue in the matrix's own units (what is returned) and at the unit scale 2^e of the
// matrix as stored, to double-double (what the vectors take).
struct Eigenvalue {
    double value = 0.0;
    DD unit;
};
Eigenvalue from_stored(double x, int e) { return {x, {times_power_of_two(x, -e), 0.0}}; }

// A 2x2 matrix's eigenvalues where they are real and apart (at unit scale 2^e; b and c, the
// off-diagonal entries, at least 2^-480, so that every product holds the range), each rounded
// where the closed form 2λ = (a + d) ± √Δ, Δ = (a − d)² + 4bc, in double-double settles it:
//  - Δ: a − d exact, its square within PRODUCT_ROUNDING, 4bc exact, their sum within 3u² more of
//    the terms' magnitudes: within E = 2^-102.4 of them, besides what the low parts lose below
//    the range (UNDERFLOW_LOSS each). Where the computed Δ stands beyond E, the roots are real
//    and apart (a symmetric matrix's Δ is a sum of squares: E is 2^-102.4 of Δ itself).
//  - √Δ: within E/√Δ of the exact root (|√x − √y| = |x − y|/(√x + √y)), and within SQRT_ROUNDING
//    of its own.
//  - (a + d) ± √Δ: within 3u² more of |a + d| + √Δ; half of it, λ, within half of the whole.
// Each bound taken twice over, for the rounding of the bound itself. False where a value is not
// settled so (a complex pair, a double root, a value far below the other, one beyond the normal
// range), for the routes that follow. No polynomial, no search: a third of the fast path's work.
[[gnu::always_inline]] inline bool closed_pair(const double (&a)[3][3], int e, Eigenvalue* w) {
    if (!(std::fabs(a[0][1]) >= 0x1p-480 && std::fabs(a[1][0]) >= 0x1p-480)) return false;
    const DD sum = two_sum(a[0][0], a[1][1]), difference = two_sum(a[0][0], -a[1][1]);
    const DD square = difference * difference, product = two_prod(2.0 * a[0][1], 2.0 * a[1][0]);
    const DD disc = add_loose(square, product);
    const double disc_error = 0x1p-102 * (magnitude(square) + magnitude(product)) + 8 * UNDERFLOW_LOSS;
    if (!(disc.hi > disc_error * TOLD_APART)) return false;
    const DD root = sqrt(disc);
    const double error = disc_error / root.hi + SQRT_ROUNDING * root.hi + 0x1p-104 * (magnitude(sum) + root.hi) +
                         16 * UNDERFLOW_LOSS;
    for (int i = 0; i < 2; ++i) {
        const DD twice = add_loose(sum, i == 0 ? root : -root);
        const DD value = {twice.hi * 0.5, twice.lo * 0.5};
        if (!rounds_within(value, error, e, w[i].value)) return false;
        w[i].unit = {value.hi, 0.0};  // the settled value at unit scale, as the fast path leaves it
    }
    return true;
}

// The matrix D⁻¹·A·D for powers of two D that bring each row's and column's off-diagonal sums
// near each other: the same characteristic polynomial exactly (no entry leaves the normal range,
// or it is left as it is), its entries within a narrower span where A is graded.
Small<double> balanced(const Small<double>& m) {
    Small<double> b = m;
    const size_t n = m.n;
    int d[3] = {0, 0, 0};
    for (int sweep = 0; sweep < 8; ++sweep) {
        bool moved = false;
        for (size_t i = 0; i < n; ++i) {
            double row = 0.0, col = 0.0;
            for (size_t j = 0; j < n; ++j)
                if (j != i) row += std::fabs(b.a[i][j]), col += std::fabs(b.a[j][i]);
            if (row == 0.0 || col == 0.0) continue;
            const int k = (exponent_of(col, 0) - exponent_of(row, 0)) / 2;  // row·2^k, column·2^-k
            if (k == 0) continue;
            for (size_t j = 0; j < n; ++j)
                if (j != i) b.a[i][j] = times_power_of_two(b.a[i][j], k), b.a[j][i] = times_power_of_two(b.a[j][i], -k);
            d[i] += k, moved = true;
        }
        if (!moved) break;
    }
    for (size_t i = 0; i < n; ++i)  // exact only where no entry leaves the normal range
        for (size_t j = 0; j < n; ++j)
            if ((m.a[i][j] != 0.0 && !(std::fabs(b.a[i][j]) >= 0x1p-1022 && std::fabs(b.a[i][j]) <= DBL_MAX)) ||
                times_power_of_two(b.a[i][j], d[j] - d[i]) != m.a[i][j])
                return m;
    return b;
}

// On a polynomial's coefficients at unit scale: the discriminant's sign (1 real roots, −1 a
// complex pair, 0 not told) and for a pair, pair_beyond's at τ = 2^tau_unit (−1 answered, 1
// refused, 0 not told). Both are of one weight in the roots' differences: neither the scale nor
// a shift of the variable changes their signs.
struct PairSigns {
    int kind = 0, beyond = 0;
};
PairSigns pair_signs(const Bounded<DD>* u, int n, int tau_unit) {
    PairSigns s;
    s.kind = sign_of(discriminant(u, n));
    if (s.kind < 0 && std::abs(tau_unit) < 150)
        s.beyond = sign_of(pair_beyond(u, n, exactly(DD{times_power_of_two(1.0, 2 * tau_unit), 0.0})));
    return s;
}

// A 2x2 matrix's answered pair: its real part (a00 + a11)/2, rounded once.
Eigenvalue pair_mean(const double (&a)[3][3], int e) {
    const Scaled mean = times_power(scaled(a[0][0]) + scaled(a[1][1]), -1);
    return {rounded(mean), at_scale(mean, e)};
}

// A 3x3 block's answered pair and its real root, as results with exponents carried: the pair's
// real part, the real root of pair_part's polynomial (made exact from p's where a decision made
// that and the search asks for it), then the real root of p. `check`, where given, sees each search (which knows its
// polynomial's signs at the points it met) with its result, and may stop the answer (false).
template <class Check = std::nullptr_t>
bool pair_values(const Problem& pb, const ExactPolynomial* p, double* x, Scaled* fine, Check* check = nullptr) {
    Scaled real, part;
    pair_guesses(pb.c, real, part);
    const double real_guess = result_of(Form::Roots, 0.0, real, nullptr), part_guess = result_of(Form::Roots, 0.0, part, nullptr);
    RootSearch real_search(pb, Kind::OneReal);
    if constexpr (!std::is_same_v<Check, std::nullptr_t>) {
        if (!check->likely(real_search, real_guess, part_guess)) return false;
    }
    Problem g = pb;
    g.known = nullptr, g.parent = p, g.derive = pair_part_of;
    g.exact = exact_pair_part;
    pair_part(pb.c, g.c);
    RootSearch part_search(g, Kind::OneReal);
    x[1] = x[2] = part_search.find(0, part_guess, &fine[1]);
    fine[2] = fine[1];
    if constexpr (!std::is_same_v<Check, std::nullptr_t>) {
        if (!check->part(part_search, real_search, x[1])) return false;
    }
    x[0] = real_search.find(0, real_guess, &fine[0]);
    if constexpr (!std::is_same_v<Check, std::nullptr_t>) return check->real(real_search, x[0]);
    return true;
}

// Whether a cubic p's roots round to x_r once and x_u twice, whether they are real or not: x_u
// from the search of g = pair_part's polynomial (whose roots are (t − z)/2 for p's roots z, t
// their sum), x_r from p's, at distinct doubles U and R (the open intervals between their
// midpoints). Told by exact signs: g's beside U differ (an odd number of g's roots in U); p's
// beside U are both s, and R lies on the side of U where p's roots make that sign(m − r) (below
// U for s > 0); Descartes' rule at U's midpoint m away from R (on p(m + y) above, p(m − y) below)
// counts no root of p beyond it; p's signs beside R differ (an odd number of its roots in R).
// Then:
//  - one real root r and a pair u ± iv: r lies in R, and g's one real root, u, in U;
//  - three real roots: R holds one, r, or all three (whose g-roots, means of two, would all lie
//    in R, none in U). The other two, z1 and z2, lie outside R and give p the sign sign(m − r)
//    beside U only where both lie in U or both on one side of it; not beyond it (Descartes), so
//    both in U, or both on R's side, where every g-root, (z1 + z2)/2, (r + z1)/2, (r + z2)/2,
//    lies on R's side too and none in U. So z1 and z2 lie in U.
// A root on a midpoint gives a zero sign there, and nothing is told. U is checked first, and
// before anything is searched, p's signs beside the guess of the pair's part (`likely`): a pair
// of real roots in different doubles most often gives them the other sign there, and spares the
// searches (the guesses decide nothing: the checks that follow hold whatever they are).
struct PairRoundsAlike {
    int side = 0;
    int64_t ku = 0;
    static int sign(RootSearch& search, const Point& pt) {
        int s[1];
        search.exact_signs(pt, 1, s);
        return s[0];
    }
    bool likely(RootSearch& p, double real_guess, double part_guess) {
        if (!std::isfinite(part_guess) || !std::isfinite(real_guess) || part_guess == real_guess) return true;
        const int64_t k = key_of(part_guess), guess_side = part_guess > real_guess ? 1 : -1;
        return sign(p, midpoint_above(k - 1)) == guess_side && sign(p, midpoint_above(k)) == guess_side;
    }
    bool part(RootSearch& g, RootSearch& p, double xu) {
        if (!std::isfinite(xu)) return false;
        ku = key_of(xu);
        const Point below = midpoint_above(ku - 1), above = midpoint_above(ku);
        if (!(sign(g, below) * sign(g, above) < 0)) return false;
        int lo[3], hi[3];
        p.exact_signs(below, 3, lo);
        p.exact_signs(above, 3, hi);
        side = lo[0];
        if (side == 0 || hi[0] != side) return false;
        return side > 0 ? hi[1] > 0 && hi[2] > 0 : lo[1] > 0 && lo[2] < 0;
    }
    bool real(RootSearch& p, double xr) {
        if (!std::isfinite(xr)) return false;
        const int64_t kr = key_of(xr);
        if (!(side > 0 ? kr < ku : kr > ku)) return false;
        return sign(p, midpoint_above(kr - 1)) * sign(p, midpoint_above(kr)) < 0;
    }
};

// The signs the search's decisions take where the filter at unit scale has not told them: each
// decision (the discriminant's sign, pair_beyond's) asked of one ladder, so that both climb it
// alike. Its rungs: the coefficients with exponents carried; the centred ones (made at most once,
// where they can tell anything); the exact polynomial's coefficients rounded once (2^-105 of
// each, where the matrix's terms cancel), on which the filter most often tells what the exact
// sign would; the exact polynomial itself. The exact polynomial is made at most once, for the
// decisions and the search (`pb.known`).
class Decisions {
public:
    Decisions(const double (&a)[3][3], int n, Problem& pb) : a_(a), n_(n), pb_(pb) {}

    // `filter`: the sign on bounded coefficients, climbing the rungs short of the exact step: 0
    // where none tells (the exact polynomial made).
    template <class Filter>
    int filtered(int told, Filter&& filter) {
        if (told != 0) return told;
        if (const int s = filter(pb_.c); s != 0) return s;
        if (centred()) {
            if (const int s = filter(centred_); s != 0) return s;
        }
        return on_rounded(filter);
    }
    // A filter's sign on the exact polynomial's coefficients rounded once alone (made where not yet).
    template <class Filter>
    int on_rounded(Filter&& filter) {
        made();
        return filter(rounded_.c);
    }
    // the exact polynomial, where a decision made it (else null)
    const ExactPolynomial* exact() const { return pb_.known; }

private:
    void made() {
        if (!pb_.known) p_ = exact_characteristic(a_, n_), rounded_ = exact_local(p_, Form::Roots, 0.0), pb_.known = &p_;
    }
    bool centred() {
        if (have_centred_ < 0) have_centred_ = centred_coefficients(a_, n_, centred_);
        return have_centred_ > 0;
    }
    const double (&a_)[3][3];
    int n_;
    Problem& pb_;
    Bounded<Scaled> centred_[3];
    int have_centred_ = -1;  // not yet tried
    ExactPolynomial p_;
    Local rounded_;
};

// Where the exact polynomial's longest coefficient has more limbs than this (4,096 bits: entries
// spanning beyond about 2^1360), the expanded forms' filter is asked before the exact step
// (searched_values), else after the exact discriminant's leading limbs. A choice of cost alone
// (either order gives the exact sign): measured, D and E and their leading limbs take 40k
// instructions beside the filter's 15k at 100 limbs (a subnormal beside 1e308), while at 44
// (an entry of 1e-285 beside integers, where the roots lie close rather than far apart) the
// leading limbs tell in far less than the filter's 15k, which would then be lost.
constexpr size_t FILTER_FIRST_LIMBS = 64;

// pair_beyond's sign at τ = 2^tau_exponent on the exact polynomial, both taken at the lower of
// their bases, where each is an integer.
int exact_pair_beyond(const ExactPolynomial& p, int tau_exponent) {
    const int base = std::min(p.base, tau_exponent);
    Exact c[3];
    for (int k = 0; k < p.n; ++k) c[k] = p.c[k].shifted((p.n - k) * (p.base - base));
    return pair_beyond(c, p.n, Exact(1.0, 0).shifted(2 * (tau_exponent - base))).sign();
}

// The values a search found, with exponents carried, as eigenvalues at the unit scale 2^e of the
// matrix the vectors take, largest first.
bool answered(const double* x, const Scaled* fine, int n, int e, Eigenvalue* w) {
    for (int i = 0; i < n; ++i) w[i] = {x[i], at_scale(fine[i], e)};
    sort_down(w, size_t(n), [](const Eigenvalue& v) { return v.value; });
    return true;
}

// The eigenvalues of an irreducible block as stored (finite; its unit scale 2^unit), largest
// first, in own units and at the unit scale 2^e of the matrix the vectors take; false where
// complex. A pair whose imaginary part is below 2^tau_exponent counts as a double root. The
// search's steps, where the fast path has not settled every root. `values_only`: no vectors
// are taken from the values' fine parts.
TVK_CLONED_FOR_V3 bool searched_values(const double (&a)[3][3], const double (&at_unit)[3][3], int n, bool symmetric,
                                       bool narrow_span, int unit, int tau_exponent, int e, bool values_only,
                                       Eigenvalue* w) {
    // whether the roots are real (the discriminant's sign) and a pair's imaginary part against
    // τ = 2^tau_exponent (pair_beyond's): told on the fast path's coefficients at unit scale
    // where they can (an ordinary matrix's pair, refused before anything is carried; both are
    // of one weight in the roots, so that the scale keeps their signs), else on the ladder
    Bounded<DD> u[3];
    fast_coefficients(at_unit, n, characteristic, u);
    const PairSigns told = symmetric ? PairSigns{1, 0} : pair_signs(u, n, tau_exponent - unit);
    if (told.kind < 0 && told.beyond > 0) return false;
    Problem pb = problem_of(a, n, Form::Roots, narrow_span, unit, characteristic, exact_characteristic);
    Decisions decide(a, n, pb);
    const Bounded<Scaled> t2 = exactly(number(1.0, 2 * tau_exponent));
    auto beyond_filter = [&](const Bounded<Scaled>* c) { return sign_of(pair_beyond(c, n, t2)); };
    int kind = decide.filtered(told.kind, [n](const Bounded<Scaled>* c) { return sign_of(discriminant(c, n)); });
    double x[3];
    Scaled fine[3];
    int beyond = told.beyond;
    if (kind == 0 && n == 3 && values_only) {
        // Only the exact step tells the kind: a pair or two real roots closer than any filter
        // sees. pair_beyond is negative for real roots (every squared difference is at least 0)
        // and for a pair below τ: where a filter tells it positive, a pair above τ, refused;
        // negative, the values are those of a pair wherever PairRoundsAlike finds that both
        // readings round alike (eigenvalues alone: a real pair's vectors take its own fine values).
        beyond = decide.filtered(0, beyond_filter);
        if (beyond > 0) return false;
        PairRoundsAlike alike;
        if (beyond < 0 && pair_values(pb, decide.exact(), x, fine, &alike)) return answered(x, fine, n, e, w);
    }
    // The expanded forms (polynomial.h), whose terms keep a root far beyond the other two where
    // the short forms' cancel, on the exact polynomial's coefficients rounded once: asked where
    // the short forms (and eigvals' pair reading) told nothing, so that what those told is told
    // as before; the bounds make a sign, where told, the exact one. Which is asked first goes
    // by cost: the filter is a few dozen operations with exponents carried, the exact step
    // products of the coefficients, cheaper than the filter where they are short and several
    // times dearer where a wide matrix makes them thousands of bits long.
    auto expanded_kind = [&] { return decide.on_rounded([](const Bounded<Scaled>* c) { return sign_of(expanded_discriminant(c)); }); };
    auto expanded_beyond = [&] { return n == 2 ? 0 : decide.on_rounded([&](const Bounded<Scaled>* c) { return sign_of(expanded_pair_beyond(c, t2)); }); };
    auto long_exact = [&] {
        const ExactPolynomial& p = *decide.exact();
        return std::max({p.c[0].limbs(), p.c[1].limbs(), p.c[2].limbs()}) > FILTER_FIRST_LIMBS;
    };
    if (kind == 0 && n == 3) {  // no filter told it, and the exact polynomial was made on the way
        const bool filter_first = long_exact();
        if (filter_first) kind = expanded_kind();
        if (kind == 0) kind = cubic_discriminant_sign(decide.exact()->c, [&] { return filter_first ? 0 : expanded_kind(); });
    }
    if (kind == 0 && n == 2) kind = discriminant(decide.exact()->c, n).sign();
    if (kind >= 0) {
        search_all(pb, x, fine);
        return answered(x, fine, n, e, w);
    }
    // a complex pair: answered only where its imaginary part is below τ
    if (beyond == 0) beyond = decide.filtered(0, beyond_filter);
    if (beyond == 0 && long_exact()) beyond = expanded_beyond();
    if (beyond == 0) beyond = exact_pair_beyond(*decide.exact(), tau_exponent);
    if (beyond >= 0) return false;
    if (n == 2) {
        w[0] = w[1] = pair_mean(a, e);
        return true;
    }
    pair_values(pb, decide.exact(), x, fine);
    return answered(x, fine, n, e, w);
}

// The closed forms' eigenvalues of a matrix with an infinity or NaN, which they carry; false
// where they call them complex.
[[gnu::noinline]] bool closed_values(const Small<double>& m, bool symmetric, double* x) {
    const auto& a = m.a;
    if (m.n == 2) {
        double tr = a[0][0] + a[1][1], dd = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        if (dd * 4.0 > tr * tr && !symmetric) return false;
        double s = std::sqrt(dd * (-4.0) + tr * tr);
        x[0] = (tr + s) * 0.5, x[1] = (tr - s) * 0.5;
        return true;
    }
    const double tr = (a[0][0] + a[1][1]) + a[2][2];
    const double c1 = ((a[0][0] * a[2][2] - a[0][2] * a[2][0]) + (a[0][0] * a[1][1] - a[1][0] * a[0][1])) +
                      (a[1][1] * a[2][2] - a[2][1] * a[1][2]);
    return closed_roots(tr, c1, det3(a), x, symmetric);
}

// A block about c·I, c its first diagonal entry, where A − c·I is exact (each diagonal entry less
// c exactly a double) and smaller than c: its eigenvalues are c plus those of A − c·I, whose
// polynomial (u, and q centred at c) at its own unit scale 2^eb holds a cluster about c that A's
// loses to rounding (a near-scalar matrix, as a converged iteration leaves it).
struct AboutCentre {
    int n = 0, eb = 0, e = 0, tau_unit = 0;
    double c = 0.0;
    Small<double> unit;
    Bounded<DD> u[3];
    Framed q;
    // false where the block is not such (e: the matrix's unit scale, for the vectors)
    bool of(const Small<double>& block, int tau_exponent, int matrix_unit) {
        n = int(block.n), c = block.a[0][0], e = matrix_unit, unit = block;
        double largest = 0.0;
        for (int i = 0; i < n; ++i) {
            const DD d = two_sum(block.a[i][i], -c);
            if (d.lo != 0.0 || !std::isfinite(d.hi)) return false;
            unit.a[i][i] = d.hi;
            for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(unit.a[i][j]));
        }
        if (!(largest > 0.0 && largest < std::fabs(c))) return false;
        eb = to_unit_scale(unit), tau_unit = std::clamp(tau_exponent - eb, -1100, 1100);
        fast_coefficients(unit.a, n, characteristic, u);
        q = framed(u, n, c, eb);
        return true;
    }
    // the eigenvalue x, c + 2^eb·fine at the matrix's unit scale
    void give(Eigenvalue& w, double x, DD fine) const { w = {x, DD{times_power_of_two(c, -e), 0.0} + times_power(fine, eb - e)}; }
};
enum class Outcome { Settled, Complex, Left };

// Every root of A − c·I within the midpoints beside c (Fujiwara's bound below their half gaps):
// each value, a pair's real part too, is c, and a pair within τ (the bound below it, or told) is
// answered.
Outcome in_one_cell(const AboutCentre& b, bool symmetric, Eigenvalue* w) {
    const double bound = root_bound(b.q);
    Midpoints m;
    if (!midpoints_of(b.c, b.c, b.eb, m) || !(bound < std::min(m.half[0], m.half[1]))) return Outcome::Left;
    const PairSigns told =
        symmetric || bound < times_power_of_two(1.0, b.tau_unit) ? PairSigns{1, 0} : pair_signs(b.u, b.n, b.tau_unit);
    if (told.kind < 0 && told.beyond > 0) return Outcome::Complex;
    if (!(told.kind > 0 || told.beyond < 0)) return Outcome::Left;
    double y[3];  // the roots about c, roughly, for the vectors
    if (!(b.n == 3 ? fast_starts<3>(b.q, true, y) : fast_starts<2>(b.q, true, y))) y[0] = y[1] = y[2] = 0.0;
    for (int i = 0; i < b.n; ++i) b.give(w[i], b.c, {y[i], 0.0});
    return Outcome::Settled;
}

// A pair about c, told on A − c·I's coefficients: refused, or answered by its real part
// (pair_part's real root) beside the real root, each settled about c.
Outcome centred_pair(const AboutCentre& b, const double (&a)[3][3], Eigenvalue* w) {
    const PairSigns told = pair_signs(b.u, b.n, b.tau_unit);
    if (told.kind >= 0 || told.beyond == 0) return Outcome::Left;
    if (told.beyond > 0) return Outcome::Complex;
    if (b.n == 2) {
        w[0] = w[1] = pair_mean(a, b.e);
        return Outcome::Settled;
    }
    double z[3];  // the closed form's real root and the pair's real part, to start from
    if (closed_form(b.u[2].v.hi, b.u[1].v.hi, b.u[0].v.hi, z)) return Outcome::Left;
    Bounded<DD> g[3];
    pair_part(b.u, g);
    const Settled real = settle_root<3, Form::Roots, true, true>(b.q, z[0]);
    const Settled part = settle_root<3, Form::Roots, true, true>(framed(g, 3, b.c, b.eb), z[1]);
    if (real.told != Told::Odd || part.told != Told::Odd) return Outcome::Left;
    b.give(w[0], real.x, real.fine), b.give(w[1], part.x, part.fine), b.give(w[2], part.x, part.fine);
    sort_down(w, 3, [](const Eigenvalue& v) { return v.value; });
    return Outcome::Settled;
}

// The eigenvalues of a block about c·I: all in c's cell, else settled about c, else a pair.
Outcome centred_values(const Small<double>& block, bool symmetric, int tau_exponent, int e, Eigenvalue* w) {
    AboutCentre b;
    if (!b.of(block, tau_exponent, e)) return Outcome::Left;
    if (const Outcome o = in_one_cell(b, symmetric, w); o != Outcome::Left) return o;
    double x[3];
    DD fine[3];
    if (fast_path<Form::Roots, true>(b.unit.a, b.n, characteristic, b.eb, b.c, symmetric, false, x, fine)) {
        for (int i = 0; i < b.n; ++i) b.give(w[i], x[i], fine[i]);
        return Outcome::Settled;
    }
    return symmetric ? Outcome::Left : centred_pair(b, block.a, w);
}

// The fast path, else the search, on a block as stored and at its unit scale 2^eb.
bool settled_values(const Small<double>& block, const Small<double>& at_unit, int eb, bool narrow_span, bool symmetric,
                    int tau_exponent, int e, bool values_only, Eigenvalue* w) {
    const int n = int(block.n);
    double x[3];
    DD fine[3];
    // for the values alone the cheaper evaluation: the values are the exact ones rounded either way
    const bool fast = values_only
                          ? fast_path<Form::Roots, false, true>(at_unit.a, n, characteristic, eb, 0.0, symmetric, narrow_span, x, fine)
                          : fast_path<Form::Roots>(at_unit.a, n, characteristic, eb, 0.0, symmetric, narrow_span, x, fine);
    if (fast) {
        for (int i = 0; i < n; ++i) w[i] = {x[i], times_power(fine[i], eb - e)};
        return true;
    }
    if (const Outcome o = centred_values(block, symmetric, tau_exponent, e, w); o != Outcome::Left) return o == Outcome::Settled;
    return searched_values(block.a, at_unit.a, n, symmetric, narrow_span, eb, tau_exponent, e, values_only, w);
}

// The values of an irreducible block as stored (unit scale 2^e for the vectors): the fast path
// at the block's unit scale, then the search; a block that is not symmetric balanced first where
// its entries span more than unit scale holds (exactly: the same polynomial, perhaps narrower).
bool irreducible_values(const Small<double>& block, const Small<double>& at_unit, int eb, bool symmetric, int tau_exponent,
                        int e, bool values_only, Eigenvalue* w) {
    const bool narrow_span = narrow(block, eb);
    if (!symmetric && !narrow_span) {
        const Small<double> b = balanced(block);
        Small<double> unit = b;
        const int e_balanced = to_unit_scale(unit);
        if (narrow(b, e_balanced)) return irreducible_values(b, unit, e_balanced, symmetric, tau_exponent, e, values_only, w);
        return settled_values(b, unit, e_balanced, false, symmetric, tau_exponent, e, values_only, w);
    }
    return settled_values(block, at_unit, eb, narrow_span, symmetric, tau_exponent, e, values_only, w);
}

// The values alone of a 2x2 block left beside a 1x1 one (at its unit scale 2^eb), as a 2x2 matrix's
// are taken: a triangular block's diagonal, exactly, else the closed form where its bound settles
// both; false for the routes of an irreducible block (and where a diagonal entry is zero, whose
// sign they decide). The fine parts are not the vectors'.
TVK_CLONED_FOR_V3 bool block_values(const Small<double>& block, const Small<double>& unit, int eb, Eigenvalue* w) {
    const auto& b = block.a;
    if (b[0][1] == 0.0 || b[1][0] == 0.0) {
        if (b[0][0] == 0.0 || b[1][1] == 0.0) return false;  // a zero's sign as the routes give it
        const bool first = b[0][0] >= b[1][1];
        w[0].value = first ? b[0][0] : b[1][1], w[1].value = first ? b[1][1] : b[0][0];
        return true;
    }
    return closed_pair(unit.a, eb, w);
}

// The eigenvalues of the matrix as stored (`stored`; `m` is it at unit scale, divided by 2^e),
// largest first; false where they are complex. `values_only`: no vectors are taken from the
// values' fine parts.
bool eigenvalues(const Small<double>& stored, const Small<double>& m, int e, bool symmetric, bool values_only, Eigenvalue* w) {
    const auto& a = stored.a;
    if (!all_finite(&a[0][0], 9)) {
        double x[3];
        if (!closed_values(m, symmetric, x)) return false;
        for (size_t i = 0; i < m.n; ++i) w[i] = {times_power_of_two(x[i], e), {x[i], 0.0}};
        return true;
    }
    const int tau_exponent = e - 42;  // 2^-42 of the largest entry's binade: below 1e-12 of it
    if (m.n == 3) {
        if (size_t s = split_index(a); s < 3) {
            const Small<double> block = block_apart(a, s);
            Small<double> unit = block;
            const int eb = to_unit_scale(unit);
            if (!(values_only && block_values(block, unit, eb, w)) &&
                !irreducible_values(block, unit, eb, symmetric, tau_exponent, e, values_only, w))
                return false;
            w[2] = from_stored(a[s][s], e);
            sort_down(w, 3, [](const Eigenvalue& x) { return x.value; });
            return true;
        }
    } else if (a[0][1] == 0.0 || a[1][0] == 0.0) {  // triangular: the diagonal
        const bool first = a[0][0] >= a[1][1];
        w[0] = from_stored(first ? a[0][0] : a[1][1], e), w[1] = from_stored(first ? a[1][1] : a[0][0], e);
        return true;
    } else if ((symmetric || values_only) && closed_pair(m.a, e, w)) {  // eig takes a fine value for vectors not symmetric
        return true;
    }
    return irreducible_values(stored, m, e, symmetric, tau_exponent, e, values_only, w);
}

// ---- eigenvectors ------------------------------------------------------------------------------------

using Vec3 = std::array<double, 3>;

double dot(const Vec3& x, const Vec3& y) { return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2]; }
Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
// v of unit length: divided by its largest component before anything is squared.
Vec3 unit_vector(Vec3 v) {
    const double top = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
    if (!(top > 0.0)) return v;
    for (double& x : v) x = x / top;
    const double inverse = 1.0 / std::sqrt(dot(v, v));
    for (double& x : v) x = x * inverse;
    return v;
}

// The direction the closed formulas give an eigenvector of λ, which only orients the vectors:
// (a01, λ − a00), or (λ − a11, a10) where that is within 1e-12 of zero; for 3x3, the first cross
// product of rows of A − λI (r0×r1, r0×r2, then r1×r2) longer than 1e-12.
Vec3 orientation(const double (&a)[3][3], int n, double l) {
    if (n == 2) {
        if (std::fabs(a[0][1]) > 1e-12 || std::fabs(l - a[0][0]) > 1e-12) return {a[0][1], l - a[0][0], 0.0};
        return {l - a[1][1], a[1][0], 0.0};
    }
    const Vec3 r[3] = {{a[0][0] - l, a[0][1], a[0][2]}, {a[1][0], a[1][1] - l, a[1][2]}, {a[2][0], a[2][1], a[2][2] - l}};
    for (auto [i, j] : {std::pair{0, 1}, std::pair{0, 2}}) {
        const Vec3 c = cross(r[i], r[j]);
        if (dot(c, c) > 1e-24) return c;
    }
    return cross(r[1], r[2]);
}
Vec3 oriented(Vec3 v, const double (&a)[3][3], int n, double l) {
    if (dot(v, orientation(a, n, l)) < 0.0)
        for (double& x : v) x = -x;
    return v;
}

// The unit null vector of A − λI for a simple eigenvalue λ of a 3x3 matrix (λ to double-double):
// the longest cross product of two of its rows, formed and normalised in double-double and
// rounded once per component, so that it is the exact unit vector to rounding where that product
// is not short. λ's error (the polynomial's rounding, 2^-97 of the scale's cube over the
// product's length) and the products' own (2^-103 of the scale's square) move the direction by
// their share of its length: a length of at least 2^-16 of the scale's square keeps that below
// 2^-60, and a component within that of zero is zero (as exact as anything the bound allows);
// false where it is shorter, for the methods that keep columns apart in a cluster. Oriented as the
// formulas orient it. (A 2x2 matrix keeps its formulas' vectors.)
constexpr double FINE_VECTOR_LENGTH = 0x1p-16, FINE_VECTOR_ERROR = 0x1p-60;
bool fine_null_vector(const double (&a)[3][3], DD l, Vec3& v) {
    double scale = std::fabs(l.hi);
    DD r[3][3];  // the diagonal unnormalised: a product takes its low part as it comes
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) scale = std::max(scale, std::fabs(a[i][j])), r[i][j] = {a[i][j], 0.0};
        const DD d = two_sum(a[i][i], -l.hi);
        r[i][i] = {d.hi, d.lo - l.lo};
    }
    const double least = FINE_VECTOR_LENGTH * scale * scale;
    auto length = [](const Vec3& x) { return std::max({std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])}); };
    auto rough = [&](int i) { return Vec3{r[i][0].hi, r[i][1].hi, r[i][2].hi}; };
    // rows 0 and 1 as nearly always; else the pair with the longest product, chosen in doubles
    // (A − λI's rows with λ's double: the formulas' rows, whose products orient it)
    int p = 0, q = 1;
    const Vec3 c01 = cross(rough(0), rough(1));
    double best = length(c01);
    if (!(best >= least))
        for (auto [i, j] : {std::pair{0, 2}, std::pair{1, 2}})
            if (const double size = length(cross(rough(i), rough(j))); size > best) best = size, p = i, q = j;
    // the product's length in doubles is within 2^-50 of the double-double one's
    if (!(best > 0.0 && best >= least)) return false;
    // xy − zw within a few 2^-106 of the products' magnitudes: the high parts' products exact, the
    // low parts' terms summed plainly
    auto minor = [](const DD& x, const DD& y, const DD& z, const DD& w) {
        const DD p = two_prod(x.hi, y.hi), q = two_prod(z.hi, w.hi), s = two_sum(p.hi, -q.hi);
        const double lo = (p.lo - q.lo) + (std::fma(x.hi, y.lo, x.lo * y.hi) - std::fma(z.hi, w.lo, z.lo * w.hi));
        return fast_two_sum(s.hi, s.lo + lo);
    };
    const DD(&x)[3] = r[p];
    const DD(&y)[3] = r[q];
    DD c[3] = {minor(x[1], y[2], x[2], y[1]), minor(x[2], y[0], x[0], y[2]), minor(x[0], y[1], x[1], y[0])};
    const double down = times_power_of_two(1.0, -exponent_of(best, 0));  // exactly, to about [1, 2)
    DD squares = {0.0, 0.0};
    for (DD& z : c) z = times_exact(z, down), squares = squares + z * z;
    // 1/|c| in double-double: the double's reciprocal and its residual
    const DD size = sqrt(squares);
    const double first = 1.0 / size.hi;
    const DD inverse = fast_two_sum(first, first * (std::fma(-size.hi, first, 1.0) - size.lo * first));
    for (int i = 0; i < 3; ++i) {
        v[i] = value(c[i] * inverse);
        if (std::fabs(v[i]) < FINE_VECTOR_ERROR) v[i] = 0.0;
    }
    if (dot(v, dot(c01, c01) > 1e-24 ? c01 : orientation(a, 3, l.hi)) < 0.0)  // r0×r1 in hand, as nearly always
        for (double& x : v) x = -x;
    return true;
}

// A − λI eliminated with complete pivoting: the pivots' rows and columns in order, and U.
struct Elimination {
    int n = 3, rank = 0, row[3] = {0, 1, 2}, col[3] = {0, 1, 2};
    double u[3][3] = {};
};
// A pivot within this share of the largest entry of A − λI (or of |λ|) is zero to rounding: the
// elimination's own rounding and λ's leave no more where the exact pivot is zero.
constexpr double PIVOT_ROUNDING = 0x1p-48;
// Its size a template argument, so that the loops unroll (a call on a 2x2 matrix is about that
// much work).
template <int n>
Elimination eliminate(const double (&a)[3][3], DD l) {
    Elimination el;
    el.n = n;
    double b[3][3], largest = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            b[i][j] = i == j ? (two_sum(a[i][i], -l.hi) + (-l.lo)).hi : a[i][j];
            largest = std::max(largest, std::fabs(b[i][j]));
        }
    const double zero = PIVOT_ROUNDING * std::max(largest, std::fabs(l.hi));
    for (int k = 0; k < n; ++k) {
        int pi = k, pj = k;  // the largest of what is left
        for (int i = k; i < n; ++i)
            for (int j = k; j < n; ++j)
                if (std::fabs(b[el.row[i]][el.col[j]]) > std::fabs(b[el.row[pi]][el.col[pj]])) pi = i, pj = j;
        std::swap(el.row[k], el.row[pi]), std::swap(el.col[k], el.col[pj]);
        const double pivot = b[el.row[k]][el.col[k]];
        if (k == n - 1 || !(std::fabs(pivot) > zero)) break;
        el.rank = k + 1;
        for (int i = k + 1; i < n; ++i) {
            const double f = b[el.row[i]][el.col[k]] / pivot;
            for (int j = k + 1; j < n; ++j) b[el.row[i]][el.col[j]] -= f * b[el.row[k]][el.col[j]];
        }
    }
    // U in the final order of the columns (a pivot row is not changed after its step)
    for (int k = 0; k < n; ++k)
        for (int j = k; j < n; ++j) el.u[k][j] = b[el.row[k]][el.col[j]];
    return el;
}
Elimination eliminate(const double (&a)[3][3], int n, DD l) { return n == 3 ? eliminate<3>(a, l) : eliminate<2>(a, l); }

// The null vector of A − λI: the last pivot's column set to 1 and the others from U.
Vec3 null_vector(const Elimination& el) {
    double y[3] = {0.0, 0.0, 0.0};
    const int n = el.n, free = std::min(el.rank, n - 1);
    y[free] = 1.0;
    for (int k = free - 1; k >= 0; --k) {
        double s = 0.0;
        for (int j = k + 1; j <= free; ++j) s += el.u[k][j] * y[j];
        y[k] = -s / el.u[k][k];
    }
    Vec3 x{0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j) x[el.col[j]] = y[j];
    return unit_vector(x);
}

// The rotation of the plane of x and y that makes A diagonal on it (bxx, bxy, byy: A in that
// basis), the vector of the larger eigenvalue first: their difference (bxx − byy) − 2t·bxy has
// terms of one sign (t·bxy takes that of byy − bxx), so that its sign is exact where the two
// eigenvalues round to one double.
void rotate(const Vec3& x, const Vec3& y, double bxx, double bxy, double byy, Vec3* out) {
    double c = 1.0, s = 0.0, t = 0.0;
    if (bxy != 0.0) {
        const Rotation r = zeroing_rotation(bxx, byy, bxy);
        c = r.c, s = r.s, t = r.t;
    }
    const Vec3 p = {c * x[0] - s * y[0], c * x[1] - s * y[1], c * x[2] - s * y[2]};
    const Vec3 q = {s * x[0] + c * y[0], s * x[1] + c * y[1], s * x[2] + c * y[2]};
    const bool first = (bxx - byy) - 2.0 * t * bxy >= 0.0;
    out[0] = first ? p : q, out[1] = first ? q : p;
}

// A cluster's vectors of a symmetric 3x3 matrix: the null vector of the eigenvalue set apart from
// the other two, H = I − 2uuᵀ/uᵀu with u = x − s·e_k (s = ±1 against x_k, k its largest
// component: H·e_k = s·x), whose other two columns span the rest, and the rotation of those.
void reflected_vectors(const double (&a)[3][3], const Eigenvalue* w, Vec3* v) {
    const int alone = w[0].value - w[1].value >= w[1].value - w[2].value ? 0 : 2;
    const Vec3 x = null_vector(eliminate(a, 3, w[alone].unit));
    int k = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(x[i]) > std::fabs(x[k])) k = i;
    Vec3 u = x;
    u[k] -= x[k] >= 0.0 ? -1.0 : 1.0;  // u_k = x_k + sign(x_k), no cancellation
    const double f = 2.0 / dot(u, u);
    Vec3 h[2];
    for (int c = 0, j = 0; j < 3; ++j) {
        if (j == k) continue;
        for (int i = 0; i < 3; ++i) h[c][i] = (i == j ? 1.0 : 0.0) - f * u[i] * u[j];
        ++c;
    }
    auto times_a = [&](const Vec3& y) {
        return Vec3{dot({a[0][0], a[0][1], a[0][2]}, y), dot({a[1][0], a[1][1], a[1][2]}, y), dot({a[2][0], a[2][1], a[2][2]}, y)};
    };
    const Vec3 a0 = times_a(h[0]), a1 = times_a(h[1]);
    Vec3 pair[2];
    rotate(h[0], h[1], dot(h[0], a0), (dot(h[0], a1) + dot(h[1], a0)) * 0.5, dot(h[1], a1), pair);
    v[alone] = x;
    v[alone == 0 ? 1 : 0] = pair[0], v[alone == 0 ? 2 : 1] = pair[1];
}

// The eigenvectors of a symmetric matrix, orthonormal to rounding whatever the spectrum: a 2x2
// one's by a rotation; a 3x3 one's where the outer two values stand apart (their products'
// lengths hold the middle value apart from both), their exact vectors and the one orthogonal to
// both (of length 1 to a few ulps, so that 1/|x| = (3 − |x|²)/2 to ulps²); a cluster's by a
// reflection and a rotation. Columns in the order of the eigenvalues w; returned: those already
// oriented, as bits.
unsigned symmetric_vectors(const double (&a)[3][3], int n, const Eigenvalue* w, Vec3* v) {
    if (n == 2) {
        rotate({1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, a[0][0], a[0][1], a[1][1], v);
        return 0;
    }
    if (!fine_null_vector(a, w[0].unit, v[0]) || !fine_null_vector(a, w[2].unit, v[2])) {
        reflected_vectors(a, w, v);
        return 0;
    }
    v[1] = cross(v[2], v[0]);
    const double inverse = 1.5 - 0.5 * dot(v[1], v[1]);
    for (double& x : v[1]) x = x * inverse;
    return 0b101;
}

// Two orthonormal vectors of the plane orthogonal to the first pivot's row (A − λI of rank one).
void plane(const double (&a)[3][3], const Elimination& el, DD l, Vec3* v) {
    const int r0 = el.row[0];
    Vec3 r = {a[r0][0], a[r0][1], a[r0][2]};
    r[r0] = (two_sum(a[r0][r0], -l.hi) + (-l.lo)).hi;
    r = unit_vector(r);
    int axis = 0;  // the axis the row leans on least
    for (int i = 1; i < 3; ++i)
        if (std::fabs(r[i]) < std::fabs(r[axis])) axis = i;
    Vec3 e{0.0, 0.0, 0.0};
    e[axis] = 1.0;
    v[0] = unit_vector(cross(r, e));
    v[1] = unit_vector(cross(r, v[0]));
}

// The vectors of a matrix that is not symmetric: each distinct value's null vectors, for a value
// repeated with a null space of two (or three) dimensions as many independent ones; returned:
// those already oriented, as bits.
unsigned null_vectors(const double (&a)[3][3], int n, const Eigenvalue* w, Vec3* v) {
    unsigned oriented = 0;
    for (int j = 0; j < n;) {
        int count = 1;
        while (j + count < n && w[j + count].value == w[j].value) ++count;
        Vec3 found[3];
        if (count == 1 && n == 3 && fine_null_vector(a, w[j].unit, found[0])) {
            oriented |= 1u << j;
            v[j++] = found[0];
            continue;
        }
        const Elimination el = eliminate(a, n, w[j].unit);
        if (count > 1 && el.rank == 0) {
            for (int i = 0; i < n; ++i) found[i] = {double(i == 0), double(i == 1), double(i == 2)};
        } else if (count > 1 && el.rank == 1 && n == 3) {
            plane(a, el, w[j].unit, found);
            found[2] = found[1];
        } else {
            found[0] = found[1] = found[2] = null_vector(el);
        }
        for (int i = 0; i < count; ++i) v[j + i] = found[i];
        j += count;
    }
    return oriented;
}

// The closed formulas' vectors of a 2x2 matrix with an infinity or NaN, which they carry. Out of
// line: which of two NaNs an operation passes on follows the operand order the compiler picks,
// which inlined code would change with whatever surrounds it.
[[gnu::noinline]] void closed_vectors2(const double (&a)[3][3], const Eigenvalue* w, Vec3* v) {
    for (int j = 0; j < 2; ++j) {
        const double l = w[j].unit.hi;
        double x = a[0][1], y = l - a[0][0];
        if (!(std::fabs(x) > 1e-12 || std::fabs(y) > 1e-12)) x = l - a[1][1], y = a[1][0];
        const double len = std::sqrt(x * x + y * y), inverse = 1.0 / len;
        v[j] = {x * inverse, y * inverse, 0.0};
    }
}

Array values_of(const Eigenvalue* w, size_t n) {
    Array out = Array::uninitialized(Shape{n});
    for (size_t i = 0; i < n; ++i) out.origin()[i] = w[i].value;
    return out;
}

// The matrix as stored and at unit scale (divided by 2^e), for `name`'s errors.
struct Loaded {
    Small<double> stored, m;
    int e = 0;
};
Loaded load_eigen(const Array& a, const char* name) {
    check_small_square(a, name);
    Loaded x;
    x.stored = x.m = load(a);
    x.e = to_unit_scale(x.m);
    return x;
}

std::tuple<Array, Array> small_eig(const Array& a) {
    Loaded x = load_eigen(a, "eig");
    const Small<double>& m = x.m;
    const int n = int(m.n);
    Eigenvalue w[3];
    double v[9];
    const bool symmetric = is_symmetric(x.stored);
    bool real = false;
    at_scalar_cpu_level([&] {
        real = eigenvalues(x.stored, m, x.e, symmetric, false, w);
        if (!real) return;
        Vec3 col[3];
        if (!all_finite(&m.a[0][0], 9)) {  // the closed formulas, which carry infinities and NaNs
            if (n == 3) std::fill(v, v + 9, std::numeric_limits<double>::quiet_NaN());
            if (n == 3) return;
            closed_vectors2(m.a, w, col);
        } else {
            const unsigned done = symmetric ? symmetric_vectors(m.a, n, w, col) : null_vectors(m.a, n, w, col);
            for (int j = 0; j < n; ++j)
                if (!(done >> j & 1)) col[j] = oriented(col[j], m.a, n, w[j].unit.hi);
        }
        for (int j = 0; j < n; ++j)  // an exact zero is +0.0, as the formulas that orient the columns give it
            for (int i = 0; i < n; ++i) v[i * n + j] = col[j][i] + 0.0;
    });
    if (!real) throw_value_error("eig does not support complex eigenvalues");
    return {values_of(w, size_t(n)), from_rows(size_t(n), size_t(n), v)};
}

}  // namespace

// eig, eigh, eigvals. Promised, for a finite matrix:
//  - every eigenvalue is the exact eigenvalue of the matrix as stored rounded to nearest (ties
//    to even; an infinity beyond the range), largest first; below the normal range, within an
//    ulp. eig and eigh give the values eigvals gives.
//  - a complex pair is refused ("... does not support complex eigenvalues") unless its imaginary
//    part is below τ = 2^-42 of the largest entry's binade, where it is answered as a double root
//    at its real part, rounded.
//  - vectors of unit length with ‖A·v − λ·v‖ <= 1e-13·max|aij| for each finite λ; a symmetric
//    matrix's orthonormal; exact zeros +0.0, axes exact where the formulas give axes; each
//    oriented as the formulas (a01, λ − a00) / the first long cross product of rows of A − λI
//    orient it (their lengths 1e-12 decide only the orientation).
// A matrix with an infinity or NaN keeps the closed forms, which carry them.
// Routes (each decision by an exact sign or a proven bound):
//    zero structure  a row or column zero beside a diagonal entry: that entry exactly, the 2x2 left
//    closed form     a 2x2 matrix, symmetric or for its values alone: (a + d ± √Δ)/2 in
//                    double-double, each value rounded where its proven bound keeps it inside
//                    one double's cell
//    balanced        not symmetric, entries wider than unit scale holds: D⁻¹·A·D by powers of
//                    two, the same polynomial exactly, its entries narrower where A is graded
//    fast path       the polynomial at unit scale (settle.h): each root's two midpoint signs
//                    told by a bounded Taylor evaluation; ordinary matrices end here
//    about c         A − c·I exact and smaller than c (a near-scalar matrix): its polynomial at
//                    its own scale, every root in c's cell by Fujiwara's bound, else settled
//                    about c; a pair about c told and answered there
//    kind            not symmetric and not settled: the discriminant's sign, on the coefficients
//                    at unit scale, with exponents carried, exactly
//    apart           roots far apart in scale: each settled in the frame of its approximation
//    search          a cluster, a close pair, a root beyond the normal range or the range, a tiny
//                    entry's polynomial: counts at midpoints (root_search.h), exact where the
//                    filter cannot tell (a double root, a triple root)
//    pair            τ against the pair (pair_beyond), then the real root and the real part;
//                    eigvals: a pair or a real pair that only the exact discriminant tells
//                    apart, answered alike where exact signs show both readings round alike
//    vectors         3x3 values apart: cross products in double-double, the exact unit vectors;
//                    clusters: reflection and rotation (symmetric), pivoted elimination (else)
std::tuple<Array, Array> eig(const Array& a) { return small_eig(a); }

bool symmetric_eigenvalues(const double (&a)[3][3], size_t n, double* x) {
    Small<double> stored;
    stored.n = n;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) stored.a[i][j] = a[i][j];
    if (!is_symmetric(stored)) return false;
    Small<double> m = stored;
    const int e = to_unit_scale(m);
    Eigenvalue w[3];
    eigenvalues(stored, m, e, true, true, w);
    for (size_t i = 0; i < n; ++i) x[i] = w[i].value;
    return true;
}

// eigh: eig's promises and routes on the whole matrix: both triangles are read and no symmetry
// is assumed, so that a matrix that is not symmetric is answered as eig answers it (eig's text
// for a complex pair); its own texts for the shape.
std::tuple<Array, Array> eigh(const Array& a) {
    check_small_square(a, "eigh");
    return small_eig(a);
}

// eigvals: eig's values, bit for bit, and its own texts for errors; no route of the vectors is
// run, and a 3x3 pair that only the exact discriminant tells from two real roots is answered
// where exact signs show both readings round alike (the pair route above).
Array eigvals(const Array& a) {
    Loaded x = load_eigen(a, "eigvals");
    Eigenvalue w[3];
    bool real = false;
    at_scalar_cpu_level([&] { real = eigenvalues(x.stored, x.m, x.e, is_symmetric(x.stored), true, w); });
    if (!real) throw_value_error("eigvals does not support complex eigenvalues");
    return values_of(w, x.m.n);
}

}  // namespace tvk::linalg
