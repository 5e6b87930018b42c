// A double is an integer of at most 53 bits times a power of two, so each of the six terms
// of a 3x3 determinant is an integer of at most 159 bits times a power of two. The terms are
// summed exactly in one wide two's-complement integer whose lowest bit is the smallest term's
// lowest bit: the exponents of three doubles span at most 6,135 bits, and the sum needs 162
// bits more.
#include "linalg/exact_det.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

namespace tvk::linalg {

namespace {

using u128 = unsigned __int128;

constexpr int LIMBS = (6135 + 162) / 64 + 2;

// A finite double as m·2^e, m an integer of at most 53 bits.
struct Part {
    uint64_t m;
    int e;
    bool negative;
};

Part part(double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    int biased = int((bits >> 52) & 0x7ff);
    uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (biased ? uint64_t(1) << 52 : 0);
    return {m, (biased ? biased : 1) - 1075, (bits >> 63) != 0};
}

struct Term {
    uint64_t w[3];  // the magnitude, low word first
    int exponent;   // of its lowest bit
    bool negative;
};

Term product(Part x, Part y, Part z, bool negative) {
    u128 p = u128(x.m) * y.m;
    u128 low = u128(uint64_t(p)) * z.m, high = u128(uint64_t(p >> 64)) * z.m;
    u128 middle = (low >> 64) + uint64_t(high);
    return {{uint64_t(low), uint64_t(middle), uint64_t(high >> 64) + uint64_t(middle >> 64)},
            x.e + y.e + z.e, negative != (x.negative != (y.negative != z.negative))};
}

// sum += t·2^shift over the words [0, used), the carry taken only as far as it goes.
void add(uint64_t* sum, int used, const Term& t, int shift) {
    const int at = shift / 64, bit = shift % 64;
    uint64_t v[4] = {t.w[0] << bit, t.w[1] << bit, t.w[2] << bit, 0};
    if (bit) {
        v[1] |= t.w[0] >> (64 - bit);
        v[2] |= t.w[1] >> (64 - bit);
        v[3] = t.w[2] >> (64 - bit);
    }
    uint64_t carry = 0;
    for (int i = at; i < used && (i < at + 4 || carry); ++i) {
        u128 s = u128(sum[i]) + (i < at + 4 ? v[i - at] : 0) + carry;
        sum[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
    }
}

// a −= b over `used` words, where a >= b
void subtract(uint64_t* a, const uint64_t* b, int used) {
    uint64_t borrow = 0;
    for (int i = 0; i < used; ++i) {
        u128 d = u128(a[i]) - b[i] - borrow;
        a[i] = uint64_t(d);
        borrow = uint64_t(d >> 64) & 1;
    }
}

bool less(const uint64_t* a, const uint64_t* b, int used) {
    for (int i = used - 1; i >= 0; --i)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

// The integer sum[0, used) times 2^lowest, rounded to about 2^-104 of itself (a sticky bit
// below the 128 bits it reads).
Scaled rounded_sum(const uint64_t* sum, int used, int lowest, bool negative) {
    int top = used - 1;
    while (top >= 0 && sum[top] == 0) --top;
    if (top < 0) return {{0.0, 0.0}, ZERO_EXPONENT};
    const int spare = std::countl_zero(sum[top]);  // zero bits above the top bit in its word
    u128 window = u128(sum[top]) << 64 | (top > 0 ? sum[top - 1] : 0);
    bool below = false;
    for (int i = 0; i < top - 1; ++i) below |= sum[i] != 0;
    if (spare) {
        uint64_t next = top > 1 ? sum[top - 2] : 0;
        window = window << spare | (next >> (64 - spare));
        below |= (next << spare) != 0;
    }
    // the window is X·2^(64·(top − 1) − spare + lowest), X of 128 bits with its top bit set:
    // its top 53 bits exactly, the next 64 rounded once
    const double hi = double(uint64_t(window >> 75)) * 0x1p-52;  // in [1, 2)
    const double low = double(uint64_t(window >> 11) | (below ? 1 : 0)) * 0x1p-116;
    DD m = fast_two_sum(hi, low);
    return {negative ? -m : m, 64 * (top - 1) + 127 - spare + lowest};
}

// The common case: terms whose lowest bits lie within SHORT_SPAN of each other, each sum of
// three of them within four words, in straight-line code.
constexpr int SHORT_SPAN = 256 - 162;

struct Words4 {
    uint64_t w[4] = {0, 0, 0, 0};
};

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

}  // namespace

Scaled exact_det3(const double (&a)[3][3]) {
    static constexpr int PERMUTATIONS[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    Part p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p[i][j] = part(a[i][j]);
    Term terms[6];
    int count = 0, lowest = INT_MAX, highest = INT_MIN;
    for (int k = 0; k < 6; ++k) {
        const int* s = PERMUTATIONS[k];
        Term t = product(p[0][s[0]], p[1][s[1]], p[2][s[2]], k >= 3);
        if ((t.w[0] | t.w[1] | t.w[2]) == 0) continue;
        lowest = std::min(lowest, t.exponent), highest = std::max(highest, t.exponent);
        terms[count++] = t;
    }
    if (count == 0) return {{0.0, 0.0}, ZERO_EXPONENT};
    // the positive and the negative terms summed apart, the smaller sum taken from the larger
    if (highest - lowest <= SHORT_SPAN) {
        Words4 sums[2];
        for (int i = 0; i < count; ++i) add_short(sums[terms[i].negative], terms[i], terms[i].exponent - lowest);
        const bool negative = less(sums[0].w, sums[1].w, 4);
        subtract(sums[negative].w, sums[!negative].w, 4);
        return rounded_sum(sums[negative].w, 4, lowest, negative);
    }
    uint64_t plus[LIMBS], minus[LIMBS];
    const int used = (highest - lowest + 162) / 64 + 1;
    std::fill_n(plus, used, uint64_t(0));
    std::fill_n(minus, used, uint64_t(0));
    for (int i = 0; i < count; ++i) add(terms[i].negative ? minus : plus, used, terms[i], terms[i].exponent - lowest);
    const bool negative = less(plus, minus, used);
    subtract(negative ? minus : plus, negative ? plus : minus, used);
    return rounded_sum(negative ? minus : plus, used, lowest, negative);
}

}  // namespace tvk::linalg
