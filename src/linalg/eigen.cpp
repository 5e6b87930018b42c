// Eigenvalues and eigenvectors of real 2x2 and 3x3 matrices with a real spectrum. The
// characteristic polynomial is carried in double-double (linalg/cubic.h): a complex pair is
// refused where the polynomial's signs tell it apart from rounding, and each eigenvalue is
// polished to within rounding of the stored matrix's. Eigenvectors are null vectors of
// A − λI taken with λ's low part, so that a simple eigenvalue's vector is right to the last
// bits; a symmetric matrix's close eigenvalues take theirs from rotations.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/errors.h"
#include "core/cpu_level.h"
#include "core/double_double.h"
#include "linalg/cubic.h"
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

// ---- eigenvalues -----------------------------------------------------------------------------

// The eigenvalues of [[a00, a01], [a10, a11]], largest first: (t ± √disc)/2 with the
// discriminant (a00 − a11)² + 4·a01·a10, free of cancellation, in double-double. False where
// disc is negative beyond its rounding (a complex pair); within it, a double root t/2.
bool eig2x2(double a00, double a01, double a10, double a11, DD* w) {
    if (a01 == 0.0 || a10 == 0.0) {  // triangular: the diagonal
        bool first = a00 >= a11;
        w[0] = {first ? a00 : a11, 0.0}, w[1] = {first ? a11 : a00, 0.0};
        return true;
    }
    DD diff = two_sum(a00, -a11), cross = times_exact(two_prod(a01, a10), 4.0);
    // terms of one sign do not cancel: a loose sum is within as much of the result
    DD disc = cross.hi >= 0.0 ? add_loose(diff * diff, cross) : diff * diff + cross;
    double rounding = DD_ROUNDING * (diff.hi * diff.hi + std::fabs(cross.hi));
    DD t = two_sum(a00, a11);
    if (disc.hi < -rounding) return false;
    if (!(disc.hi > rounding)) {
        w[0] = w[1] = times_exact(t, 0.5);
        return true;
    }
    DD s = sqrt(disc);
    bool up = t.hi >= 0.0;
    DD big = times_exact(up ? add_loose(t, s) : add_loose(t, -s), 0.5);  // of one sign
    // The other as the difference, within 2^-106 of the larger: 2^-66 of itself where it is
    // above 2^-40 of the larger; else from the product, det / the larger.
    DD small = times_exact(up ? t - s : t + s, 0.5);
    if (!(std::fabs(small.hi) > 0x1p-40 * std::fabs(big.hi))) small = cross_dd(a00, a11, a01, a10) / big;
    w[0] = up ? big : small;
    w[1] = up ? small : big;
    if (w[0].hi < w[1].hi) std::swap(w[0], w[1]);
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

// The eigenvectors of a symmetric matrix by cyclic Jacobi rotations, columns ordered by
// descending eigenvalue: orthonormal to rounding whatever the spectrum. They run on
// A − shift·I, exact where the shift lies within a factor two of every diagonal element
// (within a cluster), so that a cluster's vectors come out to the rounding of its own spread.
// What close eigenvalues take, where none of them is apart enough to give its vector from
// A − λI.
[[gnu::noinline]] void jacobi(const Small<double>& m, double shift, double* v) {
    size_t n = m.n;
    double a[3][3], q[3][3] = {}, scale = 0.0;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) a[i][j] = i == j ? m.a[i][j] - shift : m.a[i][j];
        q[i][i] = 1.0;
    }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) scale = std::max(scale, std::fabs(a[i][j]));
    // Each sweep squares the off-diagonal part: a few sweeps reach rounding; the bound only
    // guarantees the end.
    for (int sweep = 0; sweep < 64; ++sweep) {
        bool rotated = false;
        for (size_t p = 0; p + 1 < n; ++p)
            for (size_t r = p + 1; r < n; ++r) {
                double apr = a[p][r];
                if (!(std::fabs(apr) > 0x1p-60 * scale)) continue;  // negligible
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
}

// The closed form's coefficients of the characteristic polynomial of a 3x3 matrix, in doubles:
// its trace, the sum of its principal minors, its determinant.
void closed_coefficients(const double (&a)[3][3], double* c) {
    c[0] = (a[0][0] + a[1][1]) + a[2][2];
    c[1] = ((a[0][0] * a[2][2] - a[0][2] * a[2][0]) + (a[0][0] * a[1][1] - a[1][0] * a[0][1])) +
           (a[1][1] * a[2][2] - a[2][1] * a[1][2]);
    c[2] = det3(a);
}

// The closed forms' eigenvalues of a matrix with an infinity or NaN, which they carry; false
// where they call them complex.
[[gnu::noinline]] bool closed_values(const Small<double>& m, bool symmetric, DD* w) {
    const auto& a = m.a;
    double x[3];
    if (m.n == 2) {
        double tr = a[0][0] + a[1][1], dd = a[0][0] * a[1][1] - a[1][0] * a[0][1];
        if (dd * 4.0 > tr * tr && !symmetric) return false;
        double s = std::sqrt(dd * (-4.0) + tr * tr);
        x[0] = (tr + s) * 0.5, x[1] = (tr - s) * 0.5;
    } else {
        double c[3];
        closed_coefficients(a, c);
        if (!closed_roots(c[0], c[1], c[2], x, symmetric)) return false;
    }
    for (size_t i = 0; i < m.n; ++i) w[i] = {x[i], 0.0};
    return true;
}

// A cluster the polynomial's rounding leaves unsettled, from the polynomial of A − s·I, s a
// root inside it, whose rounding is that of the shifted matrix: with exact products where every
// diagonal element minus s is a double (within a factor two of s, as in a cluster of a nearly
// normal matrix), else with that difference in double-double. False where that polynomial tells
// apart a complex pair whose imaginary part is not within rounding of A's elements (such as a
// matrix not quite symmetric may have).
[[gnu::noinline]] bool cluster_values(const double (&a)[3][3], const Cubic& p, bool symmetric, DD* w,
                                      const bool* settled) {
    double s = !settled[1] ? w[1].hi : !settled[0] ? w[0].hi : w[2].hi, b[3][3];
    bool exact = true;
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j) {
            DD d = two_sum(a[i][j], i == j ? -s : 0.0);
            b[i][j] = d.hi, exact &= d.lo == 0.0;
        }
    // A symmetric matrix's pair beside a value apart needs no decision, and A − s·I is then
    // nearly of rank one with entries of A's size, whose products' rounding the double-double
    // diagonal does not lift: its values stay.
    if (!exact && symmetric && (settled[0] || settled[1] || settled[2])) return true;
    Cubic q = exact ? characteristic(b) : shifted_characteristic(a, s);
    q.tiny = 0x1p-42;  // at unit scale, below 1e-12 of the largest element
    return reshifted(p, q, s, symmetric, w, settled);
}

// The eigenvalues of [[a00, a01], [a10, a11]] of any span: (t ± √disc)/2 with the discriminant
// (a00 − a11)² + 4·a01·a10, the smaller in magnitude as det / the larger, each with an exponent
// of its own. False where disc is negative beyond its rounding; within it, a double root t/2.
bool wide_pair(double a00, double a01, double a10, double a11, Wide* w) {
    Wide diff = wide(a00) - wide(a11), cross = times_power(wide(a01) * wide(a10), 2);
    Wide disc = diff * diff + cross;
    Wide rounding = wide(DD_ROUNDING) * (diff * diff + fabs(cross));
    Wide t = wide(a00) + wide(a11);
    if (!magnitude_above(disc, rounding)) {
        w[0] = w[1] = times_power(t, -1);
        return true;
    }
    if (disc.m.hi < 0.0) return false;
    Wide s = sqrt(disc);
    Wide big = times_power(t.m.hi >= 0.0 ? t + s : t - s, -1);
    w[0] = big, w[1] = is_zero(big) ? big : cross_wide(a00, a11, a01, a10) / big;
    if (value(w[0]) < value(w[1])) std::swap(w[0], w[1]);
    return true;
}

// An eigenvalue in the matrix's own units (what is returned) and at its unit scale 2^e with its
// low part (what the vectors take).
struct Eigenvalue {
    double value = 0.0;
    DD unit;
};
Eigenvalue from_unit(DD x, int e) { return {times_power_of_two(x.hi, e), x}; }
Eigenvalue from_stored(double x, int e) { return {x, {times_power_of_two(x, -e), 0.0}}; }
Eigenvalue from_wide(const Wide& x, int e) { return {value(x), at_scale(x, e)}; }

// The eigenvalues of a 2x2 block as stored, largest first, for a matrix at unit scale 2^e: a
// triangular one's diagonal exactly; else at the block's own unit scale, or with exponents of
// their own where its entries span more than that keeps.
bool pair_values(const Small<double>& block, int e, Eigenvalue* w) {
    const auto& a = block.a;
    if (a[0][1] == 0.0 || a[1][0] == 0.0) {
        bool first = a[0][0] >= a[1][1];
        w[0] = from_stored(first ? a[0][0] : a[1][1], e), w[1] = from_stored(first ? a[1][1] : a[0][0], e);
        return true;
    }
    Small<double> b = block;
    int eb = to_unit_scale(b);
    if (!narrow(block, eb)) {
        Wide x[2];
        if (!wide_pair(a[0][0], a[0][1], a[1][0], a[1][1], x)) return false;
        w[0] = from_wide(x[0], e), w[1] = from_wide(x[1], e);
        return true;
    }
    DD r[2];
    if (!eig2x2(b.a[0][0], b.a[0][1], b.a[1][0], b.a[1][1], r)) return false;
    for (size_t i = 0; i < 2; ++i) w[i] = {times_power_of_two(r[i].hi, eb), times_power(r[i], eb - e)};
    return true;
}

// Two roots this close (of the largest) beside a third apart, which p's rounding leaves
// unsettled, may be a double root that rounding split.
constexpr double CLOSE_ROOTS = 0x1p-40;

// Two adjacent unsettled roots, close beside a third apart: where p has one sign, exactly, at
// their midpoint and beyond them (away from the third), no real root lies between, and where it
// is zero at the midpoint and of one sign at both, the midpoint is a root they touch: either way
// a double root (a defective one comes out split by the square root of rounding), settled.
void double_root(const double (&a)[3][3], DD* w, bool* settled) {
    double largest = std::max(std::fabs(w[0].hi), std::fabs(w[2].hi));
    for (size_t i = 0; i < 2; ++i) {
        double gap = w[i].hi - w[i + 1].hi, apart = i == 0 ? w[1].hi - w[2].hi : w[0].hi - w[1].hi;
        if (settled[i] || settled[i + 1] || !(gap > 0.0) || gap > CLOSE_ROOTS * largest || apart <= 4 * gap) continue;
        double mid = w[i + 1].hi + gap * 0.5, beyond = i == 0 ? w[0].hi + gap : w[2].hi - gap;
        int inside = exact_sign(a, mid);
        if (inside != 0 && inside == exact_sign(a, beyond)) {
            w[i] = w[i + 1] = times_exact(w[i] + w[i + 1], 0.5);
        } else if (inside == 0 && exact_sign(a, w[i].hi) == exact_sign(a, w[i + 1].hi)) {
            w[i] = w[i + 1] = {mid, 0.0};  // a root exactly there, touched from one side: double
        } else {
            return;  // two real roots: a shifted polynomial finds them
        }
        settled[i] = settled[i + 1] = true;
        return;
    }
}

// The eigenvalues of an irreducible 3x3 matrix at unit scale, largest first, with their low
// parts; false where they are complex.
bool unit_values(const Small<double>& m, bool symmetric, DD* w) {
    const auto& a = m.a;
    // the starting values from the closed form's coefficients: their libm calls run while the
    // polynomial is formed
    double c[3], start[3];
    closed_coefficients(a, c);
    closed_roots(c[0], c[1], c[2], start, true, true);
    Cubic p = characteristic(a);
    bool settled[3];
    if (!cubic_roots(p, start, symmetric, w, settled)) return false;
    if (settled[0] && settled[1] && settled[2]) return true;
    if (!symmetric) double_root(a, w, settled);  // a symmetric matrix has no defective one
    return (settled[0] && settled[1] && settled[2]) || cluster_values(a, p, symmetric, w, settled);
}

// The eigenvalues of an irreducible 3x3 matrix whose entries span more than its unit scale keeps,
// in its own units: the roots of the polynomial with exponents of its own, in a frame where the
// largest is near 1 (its clusters as the roots leave them), and the small ones from Vieta's
// relations. False where they are complex.
bool wide_values(const double (&a)[3][3], bool symmetric, Wide* w) {
    bool settled[3];
    return wide_roots(characteristic_wide(a), symmetric, false, w, settled);
}

// The eigenvalues of the matrix as stored (`stored`; `m` is it at unit scale, divided by 2^e),
// largest first; false where they are complex. The exact zero structure is read first, on the
// stored entries (a unit scale may take a small entry to zero): a triangular or block-diagonal
// matrix gives its 1x1 blocks exactly. An infinity or NaN keeps the closed forms' values.
bool eigenvalues(const Small<double>& stored, const Small<double>& m, int e, bool symmetric, Eigenvalue* w) {
    const auto& a = stored.a;
    DD x[3];
    if (!all_finite(&a[0][0], 9)) {
        if (!closed_values(m, symmetric, x)) return false;
        for (size_t i = 0; i < m.n; ++i) w[i] = from_unit(x[i], e);
        return true;
    }
    if (m.n == 2) return pair_values(stored, e, w);
    if (size_t s = split_index(a); s < 3) {
        Small<double> block = block_apart(a, s);
        if (!pair_values(block, e, w)) return false;
        w[2] = from_stored(a[s][s], e);
        sort_down(w, 3, [](const Eigenvalue& x) { return x.value; });
        return true;
    }
    if (narrow(stored, e)) {
        if (!unit_values(m, symmetric, x)) return false;
        for (size_t i = 0; i < 3; ++i) w[i] = from_unit(x[i], e);
        return true;
    }
    Wide y[3];
    if (!wide_values(a, symmetric, y)) return false;
    sort_down(y, 3, [](const Wide& x) { return value(x); });
    for (size_t i = 0; i < 3; ++i) w[i] = from_wide(y[i], e);
    return true;
}

// ---- eigenvectors ------------------------------------------------------------------------------

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& x, const Vec3& y) {
    return {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
}
double length3(const Vec3& v) { return std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]); }
Vec3 scaled(const Vec3& v, double len) {
    double inverse = 1.0 / len;  // one division, where three would queue
    return {v[0] * inverse, v[1] * inverse, v[2] * inverse};
}
double dot3(const Vec3& x, const Vec3& y) { return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2]; }

// Vectors already taken from a two-dimensional null space.
struct Repeats {
    int count = 0;
    Vec3 first{};
};

// A unit vector orthogonal to `row` (a row of A − λI of rank one: its eigenspace is the
// plane orthogonal to it); the second caller gets one orthogonal to the first caller's
// too. A zero row leaves every vector: the axis of column j.
Vec3 in_plane(const Vec3& row, size_t j, Repeats& repeats) {
    Vec3 unit{0.0, 0.0, 0.0};
    unit[j] = 1.0;
    double len = length3(row);
    if (!(len > 0.0)) return unit;
    Vec3 r = scaled(row, len);
    if (repeats.count++ > 0) {
        Vec3 u2 = cross(r, repeats.first);
        if (double l = length3(u2); l > 0.5) return scaled(u2, l);
    }
    size_t axis = 0;  // the axis the row leans on least
    for (size_t i = 1; i < 3; ++i)
        if (std::fabs(r[i]) < std::fabs(r[axis])) axis = i;
    Vec3 e{0.0, 0.0, 0.0};
    e[axis] = 1.0;
    Vec3 u1 = cross(r, e);
    u1 = scaled(u1, length3(u1));
    repeats.first = u1;
    return u1;
}

// Cross products of A − λI's rows below this share of the longest row's square: the rows are
// parallel to rounding (rank one), and every vector orthogonal to them is an eigenvector, to
// within that share of the row.
constexpr double RANK_ONE_BELOW = 0x1p-50;

// Rows 0 and 1 of A − λI give its null vector at once only where neither row's square is below
// this share of the longest row's: a row far shorter than the others may hold little beyond the
// rounding of λ, and a cross product with it only that rounding.
constexpr double SHORT_ROW = 0x1p-40;

// A unit null vector of A − λI, λ = l.hi + l.lo: the cross product of two of its rows in
// double-double with λ's low part, so that it is the null vector of the matrix as stored to
// within the roots' rounding. Rows 0 and 1 where their cross product is above 2^-20 of their
// lengths' product (right to 2^-86 of itself there) and neither is short, as nearly always;
// else the longest one, chosen in doubles. Where the rows are parallel, a vector of the plane
// orthogonal to them (`in_plane`).
Vec3 null_vector(const double (&a)[3][3], DD l, size_t j, Repeats& repeats) {
    // the diagonal unnormalised (a product takes its low part as it comes)
    DD d[3][3];
    for (size_t i = 0; i < 3; ++i) {
        for (size_t k = 0; k < 3; ++k) d[i][k] = {a[i][k], 0.0};
        DD s = two_sum(a[i][i], -l.hi);
        d[i][i] = {s.hi, s.lo - l.lo};
    }
    // each component within a few 2^-106 of |r|²
    auto cross_of = [&](size_t p, size_t q) {
        const DD(&x)[3] = d[p];
        const DD(&y)[3] = d[q];
        auto minor = [&](size_t i, size_t j) { return cross_value(x[i], y[j], x[j], y[i]); };
        return Vec3{minor(1, 2), minor(2, 0), minor(0, 1)};
    };
    Vec3 r[3] = {{a[0][0] - l.hi, a[0][1], a[0][2]}, {a[1][0], a[1][1] - l.hi, a[1][2]}, {a[2][0], a[2][1], a[2][2] - l.hi}};
    double rr[3] = {dot3(r[0], r[0]), dot3(r[1], r[1]), dot3(r[2], r[2])};
    size_t top = rr[1] > rr[0] ? 1 : 0;
    if (rr[2] > rr[top]) top = 2;
    Vec3 c = cross_of(0, 1);
    double len = dot3(c, c);
    if (len > 0x1p-40 * rr[0] * rr[1] && std::min(rr[0], rr[1]) >= SHORT_ROW * rr[top]) return scaled(c, std::sqrt(len));
    static constexpr size_t PAIRS[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    size_t best = 0;
    double best_len = -1.0;
    for (size_t k = 0; k < 3; ++k) {
        Vec3 e = cross(r[PAIRS[k][0]], r[PAIRS[k][1]]);
        double e_len = dot3(e, e);
        if (e_len > best_len) best_len = e_len, best = k;
    }
    // against a bound on the rows' squares first (entries below 2 at unit scale), then the rows'
    double rows = (2.0 + std::fabs(l.hi)) * (2.0 + std::fabs(l.hi)) + 8.0;
    if (!(best_len > RANK_ONE_BELOW * RANK_ONE_BELOW * rows * rows) &&
        !(best_len > RANK_ONE_BELOW * RANK_ONE_BELOW * rr[top] * rr[top]))
        return in_plane(r[top], j, repeats);
    c = cross_of(PAIRS[best][0], PAIRS[best][1]);
    return scaled(c, length3(c));
}

// A symmetric matrix's eigenvalues closer than this (unit scale) take their vectors from
// rotations, orthonormal by construction. Apart by more, each vector from A − λI is right to
// rounding and the set orthonormal.
constexpr double CLOSE_PAIR = 0x1p-16;

void eigenvectors3(const Small<double>& m, const DD* w, bool symmetric, double* v) {
    if (symmetric && std::min(w[0].hi - w[1].hi, w[1].hi - w[2].hi) < CLOSE_PAIR) {
        size_t k = w[0].hi - w[1].hi < CLOSE_PAIR ? 0 : 1;  // into the close pair
        jacobi(m, w[k].hi, v);
        return;
    }
    // each from its own λ, apart from the others (a loop would keep them in turn)
    Repeats repeats;
    Vec3 x[3];
    x[0] = null_vector(m.a, w[0], 0, repeats);
    if (symmetric) {
        x[2] = null_vector(m.a, w[2], 2, repeats);
        // orthogonal to both; of length 1 to a few ulps, so that 1/|x| = (3 − |x|²)/2 to ulps²
        x[1] = cross(x[2], x[0]);
        double inverse = 1.5 - 0.5 * dot3(x[1], x[1]);
        x[1] = {x[1][0] * inverse, x[1][1] * inverse, x[1][2] * inverse};
    } else {
        x[1] = null_vector(m.a, w[1], 1, repeats);
        x[2] = null_vector(m.a, w[2], 2, repeats);
    }
    for (size_t c = 0; c < 3; ++c)
        for (size_t i = 0; i < 3; ++i) v[i * 3 + c] = x[c][i];
}

void eigenvectors2(const Small<double>& m, const DD* w, double* v) {
    const auto& a = m.a;
    auto minus = [](DD l, double x) {  // λ − x rounded once
        DD s = two_sum(l.hi, -x);
        return s.hi + (s.lo + l.lo);
    };
    for (size_t j = 0; j < 2; ++j) {
        double x = a[0][1], y = minus(w[j], a[0][0]);
        if (!(std::fabs(x) > 1e-12 || std::fabs(y) > 1e-12)) x = minus(w[j], a[1][1]), y = a[1][0];
        double len = std::sqrt(x * x + y * y);
        if (len == 0.0) {  // A = λI: every vector is an eigenvector; take the axis of column j
            x = j == 0 ? 1.0 : 0.0;
            y = j == 0 ? 0.0 : 1.0;
            len = 1.0;
        }
        double inverse = 1.0 / len;
        v[0 * 2 + j] = x * inverse;
        v[1 * 2 + j] = y * inverse;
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
    size_t n = m.n;
    Eigenvalue w[3];
    double v[9];
    bool symmetric = is_symmetric(x.stored), real = false;
    at_scalar_cpu_level([&] {
        real = eigenvalues(x.stored, m, x.e, symmetric, w);
        if (!real) return;
        DD unit[3];
        for (size_t i = 0; i < n; ++i) unit[i] = w[i].unit;
        if (n == 2) eigenvectors2(m, unit, v);
        else if (all_finite(&m.a[0][0], 9)) eigenvectors3(m, unit, symmetric, v);
        else std::fill(v, v + 9, std::numeric_limits<double>::quiet_NaN());  // as the values
    });
    if (!real) throw_value_error("eig does not support complex eigenvalues");
    return {values_of(w, n), from_rows(n, n, v)};
}

}  // namespace

std::tuple<Array, Array> eig(const Array& a) { return small_eig(a); }

std::tuple<Array, Array> eigh(const Array& a) {
    check_small_square(a, "eigh");
    return small_eig(a);
}

Array eigvals(const Array& a) {
    Loaded x = load_eigen(a, "eigvals");
    Eigenvalue w[3];
    bool real = false;
    at_scalar_cpu_level([&] { real = eigenvalues(x.stored, x.m, x.e, is_symmetric(x.stored), w); });
    if (!real) throw_value_error("eigvals does not support complex eigenvalues");
    return values_of(w, x.m.n);
}

}  // namespace tvk::linalg
