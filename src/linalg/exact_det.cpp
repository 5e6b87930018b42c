// A double is an integer of at most 53 bits times a power of two, so each of the six terms
// of a 3x3 determinant is an integer of at most 159 bits times a power of two. The terms are
// summed exactly in one wide two's-complement integer whose lowest bit is the smallest term's
// lowest bit: the exponents of three doubles span at most 6,135 bits, and the sum needs 162
// bits more.
#include "linalg/exact_det.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tvk::linalg {

namespace {

using u128 = unsigned __int128;

constexpr int LIMBS = (6135 + 162) / 64 + 2;

struct Term {
    uint64_t w[3] = {0, 0, 0};  // the magnitude, low word first
    int exponent = 0;            // of its lowest bit
    bool negative = false;
};

// x·y·z of three doubles, each of them an integer mantissa times 2^(exponent).
Term product(double x, double y, double z, bool negative) {
    Term t;
    t.negative = negative;
    uint64_t m[3];
    const double v[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        uint64_t bits = std::bit_cast<uint64_t>(v[i]);
        t.negative ^= (bits >> 63) != 0;
        int biased = int((bits >> 52) & 0x7ff);
        m[i] = (bits & ((uint64_t(1) << 52) - 1)) | (biased ? uint64_t(1) << 52 : 0);
        t.exponent += (biased ? biased : 1) - 1075;
    }
    u128 p = u128(m[0]) * m[1];
    u128 low = u128(uint64_t(p)) * m[2], high = u128(uint64_t(p >> 64)) * m[2];
    u128 middle = (low >> 64) + uint64_t(high);
    t.w[0] = uint64_t(low);
    t.w[1] = uint64_t(middle);
    t.w[2] = uint64_t(high >> 64) + uint64_t(middle >> 64);
    return t;
}

bool is_zero(const Term& t) { return (t.w[0] | t.w[1] | t.w[2]) == 0; }

// sum += ±t·2^shift over the words [0, used), in two's complement.
void accumulate(uint64_t* sum, int used, const Term& t, int shift) {
    const int at = shift / 64, bit = shift % 64;
    uint64_t v[4] = {t.w[0] << bit, t.w[1] << bit, t.w[2] << bit, 0};
    if (bit) {
        v[1] |= t.w[0] >> (64 - bit);
        v[2] |= t.w[1] >> (64 - bit);
        v[3] = t.w[2] >> (64 - bit);
    }
    // −v is (~v + 1) over all words: its words beyond v's are all ones
    uint64_t carry = t.negative ? 1 : 0;
    for (int i = at; i < used; ++i) {
        uint64_t word = i - at < 4 ? v[i - at] : 0;
        if (t.negative) word = ~word;
        u128 s = u128(sum[i]) + word + carry;
        sum[i] = uint64_t(s);
        carry = uint64_t(s >> 64);
        if (i - at >= 3 && !t.negative && carry == 0) break;  // the rest is unchanged
    }
}

}  // namespace

Scaled exact_det3(const double (&a)[3][3]) {
    static constexpr int PERMUTATIONS[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    Term terms[6];
    int count = 0, lowest = 0, highest = 0;
    for (int p = 0; p < 6; ++p) {
        const int* s = PERMUTATIONS[p];
        Term t = product(a[0][s[0]], a[1][s[1]], a[2][s[2]], p >= 3);
        if (is_zero(t)) continue;
        lowest = count ? std::min(lowest, t.exponent) : t.exponent;
        highest = count ? std::max(highest, t.exponent) : t.exponent;
        terms[count++] = t;
    }
    uint64_t sum[LIMBS] = {};
    const int used = (highest - lowest + 162) / 64 + 2;
    for (int i = 0; i < count; ++i) accumulate(sum, used, terms[i], terms[i].exponent - lowest);
    const bool negative = (sum[used - 1] >> 63) != 0;
    if (negative) {  // the magnitude: ~sum + 1
        uint64_t carry = 1;
        for (int i = 0; i < used; ++i) {
            u128 s = u128(~sum[i]) + carry;
            sum[i] = uint64_t(s);
            carry = uint64_t(s >> 64);
        }
    }
    int top = used - 1;
    while (top >= 0 && sum[top] == 0) --top;
    if (top < 0) return {{0.0, 0.0}, ZERO_EXPONENT};
    // the highest 128 bits, their lowest kept as a sticky bit of everything below
    const int lead = 63 - std::countl_zero(sum[top]);  // the top bit's place in its word
    u128 window = u128(sum[top]) << 64 | (top > 0 ? sum[top - 1] : 0);
    bool below = false;
    for (int i = 0; i < top - 1; ++i) below |= sum[i] != 0;
    const int spare = 63 - lead;  // zero bits above the top bit in the window
    if (spare) {
        uint64_t next = top > 1 ? sum[top - 2] : 0;
        window = window << spare | (next >> (64 - spare));
        below |= (next << spare) != 0;
    }
    window |= below ? 1 : 0;
    // the window is X·2^(64·(top − 1) − spare + lowest), X of 128 bits with its top bit set
    const double hi = double(uint64_t(window >> 75)) * 0x1p-52;                        // [1, 2)
    const u128 rest = window & ((u128(1) << 75) - 1);
    const double low = double(rest) * 0x1p-127;
    DD m = fast_two_sum(hi, low);
    if (negative) m = -m;
    return {m, 64 * (top - 1) + 127 - spare + lowest};
}

}  // namespace tvk::linalg
