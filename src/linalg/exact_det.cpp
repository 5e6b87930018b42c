// The determinant as an integer polynomial in the entries, each a double m·2^e (m an integer of
// at most 53 bits). The common 3x3 matrix, whose six products of three lie within a few words of
// each other, sums them in straight-line code of fixed words; any other in Exact's arithmetic,
// by the cofactor expansion along row 0 of its entries at one base.
#include "linalg/exact_det.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>

namespace tvk::linalg {

namespace {

using u128 = unsigned __int128;

// A product of three entries: an integer of at most 159 bits times 2^exponent.
struct Term {
    uint64_t w[3];  // the magnitude, low word first
    int exponent;
    bool negative;
};

Term product(DoubleParts x, DoubleParts y, DoubleParts z, bool negative) {
    u128 p = u128(x.m) * y.m;
    u128 low = u128(uint64_t(p)) * z.m, high = u128(uint64_t(p >> 64)) * z.m;
    u128 middle = (low >> 64) + uint64_t(high);
    return {{uint64_t(low), uint64_t(middle), uint64_t(high >> 64) + uint64_t(middle >> 64)},
            x.e + y.e + z.e, negative != (x.negative != (y.negative != z.negative))};
}

// Terms whose lowest bits lie within SHORT_SPAN of each other: each sum of three of them fits
// four words.
constexpr int SHORT_SPAN = 256 - 162;

struct Words4 {
    uint64_t w[4] = {0, 0, 0, 0};
};

// sum += t·2^shift, 0 <= shift <= SHORT_SPAN.
void add_short(Words4& sum, const Term& t, int shift) {
    const int bit = shift & 63;
    const uint64_t a0 = t.w[0], a1 = t.w[1], a2 = t.w[2];
    auto spill = [bit](uint64_t x) { return (x >> 1) >> (63 - bit); };  // x's bits above 64 − bit
    uint64_t v[4] = {a0 << bit, a1 << bit | spill(a0), a2 << bit | spill(a1), spill(a2)};
    if (shift >= 64) v[3] = v[2], v[2] = v[1], v[1] = v[0], v[0] = 0;  // the top word is then empty
    u128 c = u128(sum.w[0]) + v[0];
    sum.w[0] = uint64_t(c);
    for (int i = 1; i < 4; ++i) {
        c = (c >> 64) + sum.w[i] + v[i];
        sum.w[i] = uint64_t(c);
    }
}

// The six terms of a 3x3 determinant summed in four words, where they lie within SHORT_SPAN of
// each other: the positive and the negative ones apart, the smaller sum taken from the larger.
bool short_determinant(const double (&a)[3][3], ExactDeterminant& out) {
    static constexpr int PERMUTATIONS[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    DoubleParts p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = double_parts(a[i][j]);
    Term terms[6];
    int count = 0, lowest = INT_MAX, highest = INT_MIN;
    for (int k = 0; k < 6; ++k) {
        const int* s = PERMUTATIONS[k];
        Term t = product(p[0][s[0]], p[1][s[1]], p[2][s[2]], k >= 3);
        if ((t.w[0] | t.w[1] | t.w[2]) == 0) continue;
        lowest = std::min(lowest, t.exponent), highest = std::max(highest, t.exponent);
        terms[count++] = t;
    }
    if (count == 0) return out = {Exact(), 0}, true;
    if (highest - lowest > SHORT_SPAN) return false;
    Words4 sums[2];
    for (int i = 0; i < count; ++i) add_short(sums[terms[i].negative], terms[i], terms[i].exponent - lowest);
    const bool negative = std::lexicographical_compare(std::rbegin(sums[0].w), std::rend(sums[0].w),
                                                       std::rbegin(sums[1].w), std::rend(sums[1].w));
    Words4& big = sums[negative];
    const Words4& small = sums[!negative];
    u128 borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 d = u128(big.w[i]) - small.w[i] - borrow;
        big.w[i] = uint64_t(d);
        borrow = (d >> 64) & 1;
    }
    out = {Exact(big.w, 4, negative), lowest};
    return true;
}

// The exponent of the lowest set bit of v (0 for a zero).
int lowest_of(double v) { return v == 0.0 ? 0 : lowest_bit(v); }

}  // namespace

ExactDeterminant exact_determinant(const double (&a)[3][3], int n) {
    ExactDeterminant d;
    if (n == 3 && short_determinant(a, d)) return d;
    Exact x[3][3];
    const int base = exact_entries(a, n, x);
    if (n == 2) return {x[0][0] * x[1][1] - x[0][1] * x[1][0], 2 * base};
    const Exact c0 = x[1][1] * x[2][2] - x[2][1] * x[1][2], c1 = x[1][2] * x[2][0] - x[1][0] * x[2][2],
                c2 = x[1][0] * x[2][1] - x[1][1] * x[2][0];
    return {x[0][0] * c0 + x[0][1] * c1 + x[0][2] * c2, 3 * base};
}

double ExactSystem::inverse_entry(int i, int j) const {
    // C_ji = (-1)^(i+j)·the determinant of a without row j and column i
    ExactDeterminant c;
    if (n_ == 2) {
        const double v = a_[1 - j][1 - i];
        c = {Exact(v, lowest_of(v)), lowest_of(v)};
    } else {
        double minor[3][3] = {};
        for (int r = 0, mr = 0; r < 3; ++r) {
            if (r == j) continue;
            for (int k = 0, mk = 0; k < 3; ++k)
                if (k != i) minor[mr][mk++] = a_[r][k];
            ++mr;
        }
        c = exact_determinant(minor, 2);
    }
    return nearest_double((i + j) % 2 ? -c.value : c.value, det_.value, c.exponent - det_.exponent);
}

bool ExactSystem::solution(int i, const double* b, double& x) const {
    double column_replaced[3][3];
    for (int r = 0; r < n_; ++r)
        for (int c = 0; c < n_; ++c) column_replaced[r][c] = c == i ? b[r] : a_[r][c];
    const ExactDeterminant numerator = exact_determinant(column_replaced, n_);
    if (numerator.value.sign() == 0) return false;
    x = nearest_double(numerator.value, det_.value, numerator.exponent - det_.exponent);
    return true;
}

}  // namespace tvk::linalg
