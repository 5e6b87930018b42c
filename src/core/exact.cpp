#include "core/exact.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/errors.h"
#include "core/interrupt.h"

namespace tvk {

namespace {

// rp[0, un + vn) = u·v for un, vn >= 1 (top limbs may be zeros), every GMP call on operands of
// at most MAX_OPERAND_LIMBS limbs. Where both are longer, by Karatsuba's three half-size products
// (u0 + u1·B^m)(v0 + v1·B^m) = z0 + ((u0 + u1)(v0 + v1) − z0 − z2)·B^m + z2·B^2m: a long power's
// entries of millions of bits would take the square of their blocks' count otherwise.
// `interrupt` (null: none) is checked before each product split in pieces: between two of
// them, at most a few blocks' products apart.
void multiply_long(mp_limb_t* rp, const mp_limb_t* u, size_t un, const mp_limb_t* v, size_t vn,
                   InterruptCheck* interrupt) {
    if (un < vn) std::swap(u, v), std::swap(un, vn);
    if (un <= MAX_OPERAND_LIMBS) {
        mpn_mul(rp, u, mp_size_t(un), v, mp_size_t(vn));
        return;
    }
    if (interrupt) interrupt->check();
    const size_t m = (un + 1) / 2;
    if (vn <= MAX_OPERAND_LIMBS || vn <= m) {  // u's halves by v, the second added in above the first
        multiply_long(rp, u, m, v, vn, interrupt);
        std::fill(rp + m + vn, rp + un + vn, mp_limb_t(0));
        std::vector<mp_limb_t> t(un - m + vn);
        multiply_long(t.data(), u + m, un - m, v, vn, interrupt);
        mpn_add(rp + m, rp + m, mp_size_t(un + vn - m), t.data(), mp_size_t(t.size()));  // no carry leaves u·v
        return;
    }
    // m < vn <= un: four halves, the high ones of un − m and vn − m limbs
    multiply_long(rp, u, m, v, m, interrupt);
    multiply_long(rp + 2 * m, u + m, un - m, v + m, vn - m, interrupt);
    std::vector<mp_limb_t> su(m + 1), sv(m + 1), t(2 * m + 2);
    su[m] = mpn_add(su.data(), u, mp_size_t(m), u + m, mp_size_t(un - m));
    sv[m] = mpn_add(sv.data(), v, mp_size_t(m), v + m, mp_size_t(vn - m));
    multiply_long(t.data(), su.data(), m + 1, sv.data(), m + 1, interrupt);
    mpn_sub(t.data(), t.data(), mp_size_t(t.size()), rp, mp_size_t(2 * m));
    mpn_sub(t.data(), t.data(), mp_size_t(t.size()), rp + 2 * m, mp_size_t(un + vn - 2 * m));
    // t = u0·v1 + u1·v0 < B^vn + B^un <= B^(un + vn − m): its limbs above that are zeros
    const size_t tn = std::min(t.size(), un + vn - m);
    mpn_add(rp + m, rp + m, mp_size_t(un + vn - m), t.data(), mp_size_t(tn));
}

// rp[0, 2·un) = u² for un >= 1, as multiply_long forms a product, from three half-size squares
// (u0 + u1·B^m)² = z0 + ((u0 + u1)² − z0 − z2)·B^m + z2·B^2m: a square of a block is GMP's
// own, a third faster than its product, and so each level of the split.
void square_long(mp_limb_t* rp, const mp_limb_t* u, size_t un, InterruptCheck* interrupt) {
    if (un <= MAX_OPERAND_LIMBS) {
        mpn_sqr(rp, u, mp_size_t(un));
        return;
    }
    if (interrupt) interrupt->check();
    const size_t m = (un + 1) / 2;  // the high half of un − m limbs, at least one
    square_long(rp, u, m, interrupt);
    square_long(rp + 2 * m, u + m, un - m, interrupt);
    std::vector<mp_limb_t> s(m + 1), t(2 * m + 2);
    s[m] = mpn_add(s.data(), u, mp_size_t(m), u + m, mp_size_t(un - m));
    square_long(t.data(), s.data(), m + 1, interrupt);
    mpn_sub(t.data(), t.data(), mp_size_t(t.size()), rp, mp_size_t(2 * m));
    mpn_sub(t.data(), t.data(), mp_size_t(t.size()), rp + 2 * m, mp_size_t(2 * (un - m)));
    // t = 2·u0·u1 < 2·B^un <= B^(2·un − m): its limbs above that are zeros
    const size_t tn = std::min(t.size(), 2 * un - m);
    mpn_add(rp + m, rp + m, mp_size_t(2 * un - m), t.data(), mp_size_t(tn));
}

// Magnitudes compared: -1, 0 or 1.
template <class Limbs>
int compare(const Limbs& x, const Limbs& y) {
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.empty() ? 0 : mpn_cmp(x.data(), y.data(), mp_size_t(x.size()));
}

// Bits [at, at + count) of the magnitude m[0, n) (count <= 64; bits beyond the top are zeros).
uint64_t bits_at(const mp_limb_t* m, size_t n, long at, int count) {
    const size_t word = size_t(at / 64);
    const int bit = int(at % 64);
    auto limb = [&](size_t i) { return i < n ? uint64_t(m[i]) : uint64_t(0); };
    uint64_t v = limb(word) >> bit;
    if (bit) v |= limb(word + 1) << (64 - bit);
    return count == 64 ? v : v & ((uint64_t(1) << count) - 1);
}

// Whether any bit of m[0, n) below bit `at` is set.
bool any_below(const mp_limb_t* m, size_t n, long at) {
    const size_t word = std::min(size_t(at / 64), n);
    for (size_t i = 0; i < word; ++i)
        if (m[i]) return true;
    const int bit = int(at % 64);
    return word < n && bit && (m[word] & ((uint64_t(1) << bit) - 1)) != 0;
}

// The bits of a magnitude.
long bit_length(const mp_limb_t* m, size_t n) {
    return n ? 64 * long(n) - std::countl_zero(uint64_t(m[n - 1])) : 0;
}

// The one rounding of every exact result: the double nearest m·2^e plus a part strictly
// between 0 and 2^e where `beyond` (a quotient's nonzero remainder), ties to even, for a
// nonzero magnitude m[0, n) with no high zero limb. Past the top of the range the nearest is
// an infinity; below the normal range the grid is the subnormals', 2^-1074.
double nearest(const mp_limb_t* m, size_t n, long e, bool beyond, bool negative) {
    const long length = bit_length(m, n);
    const long top = length - 1 + e;  // the exponent of the leading bit
    if (top > 1023) return negative ? -INFINITY : INFINITY;
    const long last = std::max(top - 52, -1074L);  // the exponent of the last bit a double keeps
    const long dropped = last - e;                 // bits of m below it
    uint64_t kept;
    if (dropped <= 0) {  // m·2^e is a double already
        if (beyond) throw Fault("a part beyond the last bit of an exact value");
        kept = bits_at(m, n, 0, 53);
        return std::ldexp(negative ? -double(kept) : double(kept), int(e));
    }
    kept = bits_at(m, n, dropped, int(std::clamp(length - dropped, 0L, 53L)));
    const bool half = bits_at(m, n, dropped - 1, 1) != 0;
    const bool rest = beyond || any_below(m, n, dropped - 1);
    if (half && (rest || (kept & 1))) ++kept;  // 2^53 at most: the next binade's first double
    return std::ldexp(negative ? -double(kept) : double(kept), int(last));
}

}  // namespace

int lowest_bit(double v) {
    const DoubleParts p = double_parts(v);
    return p.e + std::countr_zero(p.m);
}

Exact::Exact(double v, int base) {
    if (v == 0.0) return;
    DoubleParts p = double_parts(v);
    const int zeros = std::countr_zero(p.m);  // from the lowest set bit
    p.m >>= zeros, p.e += zeros;
    const int shift = p.e - base;
    if (shift < 0 || !std::isfinite(v)) throw Fault("an exact value below its base");
    const size_t words = size_t(shift / 64), bit = size_t(shift % 64);
    limbs_.assign(words + 2, 0);
    limbs_[words] = p.m << bit;
    limbs_[words + 1] = bit ? p.m >> (64 - bit) : 0;
    negative_ = v < 0.0;
    trim();
}

void Exact::trim() {
    size_t n = limbs_.size();
    while (n > 0 && limbs_[n - 1] == 0) --n;
    limbs_.resize(n);
    if (n == 0) negative_ = false;
}

Exact Exact::shifted(int k) const {
    if (limbs_.empty() || k == 0) return *this;
    Exact r;
    const size_t words = size_t(k / 64), bit = size_t(k % 64), n = limbs_.size();
    r.limbs_.assign(words + n + 1, 0);
    if (bit) r.limbs_[words + n] = mpn_lshift(r.limbs_.data() + words, limbs_.data(), mp_size_t(n), unsigned(bit));
    else std::copy(limbs_.begin(), limbs_.end(), r.limbs_.begin() + ptrdiff_t(words));
    r.negative_ = negative_;
    r.trim();
    return r;
}

long Exact::bit_length() const { return tvk::bit_length(limbs_.data(), limbs_.size()); }

Exact Exact::truncated(long k) const {
    const size_t words = size_t(k / 64), bit = size_t(k % 64);
    if (k <= 0 || words >= limbs_.size()) return k <= 0 ? *this : Exact();
    Exact r;
    const size_t n = limbs_.size() - words;
    r.limbs_.assign(n, 0);
    if (bit) mpn_rshift(r.limbs_.data(), limbs_.data() + words, mp_size_t(n), unsigned(bit));
    else std::copy(limbs_.begin() + ptrdiff_t(words), limbs_.end(), r.limbs_.begin());
    r.negative_ = negative_;
    r.trim();
    return r;
}

Exact Exact::add(const Exact& x, const Exact& y, bool subtract) {
    const bool y_negative = y.negative_ != subtract;
    if (y.limbs_.empty()) return x;
    if (x.limbs_.empty()) {
        Exact r = y;
        r.negative_ = y_negative;
        return r;
    }
    Exact r;
    if (x.negative_ == y_negative) {  // magnitudes add
        const auto& big = x.limbs_.size() >= y.limbs_.size() ? x.limbs_ : y.limbs_;
        const auto& small = x.limbs_.size() >= y.limbs_.size() ? y.limbs_ : x.limbs_;
        r.limbs_.resize_for_overwrite(big.size() + 1);
        r.limbs_[big.size()] = mpn_add(r.limbs_.data(), big.data(), mp_size_t(big.size()), small.data(),
                                       mp_size_t(small.size()));
        r.negative_ = x.negative_;
    } else {  // the smaller magnitude from the larger, which gives the sign
        const int order = compare(x.limbs_, y.limbs_);
        if (order == 0) return r;
        const auto& big = order > 0 ? x.limbs_ : y.limbs_;
        const auto& small = order > 0 ? y.limbs_ : x.limbs_;
        r.limbs_.resize_for_overwrite(big.size());
        mpn_sub(r.limbs_.data(), big.data(), mp_size_t(big.size()), small.data(), mp_size_t(small.size()));
        r.negative_ = order > 0 ? x.negative_ : y_negative;
    }
    r.trim();
    return r;
}

Exact Exact::multiply(const Exact& x, const Exact& y, InterruptCheck* interrupt) {
    Exact r;
    if (x.limbs_.empty() || y.limbs_.empty()) return r;
    r.negative_ = x.negative_ != y.negative_;
    // Integers at a matrix's lowest bit hold most entries as a few limbs above a run of zero
    // limbs (a 1e300 beside a 1e-300): the product of the limbs above each run, placed above
    // both runs, is the product, and GMP's time goes by the limbs it is given.
    auto low_zeros = [](const Exact::Limbs& l) {
        size_t z = 0;
        while (l[z] == 0) ++z;  // the top limb is nonzero
        return z;
    };
    const size_t zx = low_zeros(x.limbs_), zy = low_zeros(y.limbs_);
    const size_t nx = x.limbs_.size() - zx, ny = y.limbs_.size() - zy;
    const bool x_big = nx >= ny;
    const mp_limb_t* big = x_big ? x.limbs_.data() + zx : y.limbs_.data() + zy;
    const mp_limb_t* small = x_big ? y.limbs_.data() + zy : x.limbs_.data() + zx;
    const size_t bn = x_big ? nx : ny, sn = x_big ? ny : nx;
    // the product writes every limb above the runs: only theirs are zeroed here
    r.limbs_.resize_for_overwrite(zx + zy + bn + sn);
    std::fill(r.limbs_.data(), r.limbs_.data() + zx + zy, mp_limb_t(0));
    mp_limb_t* at = r.limbs_.data() + zx + zy;
    if (bn == 1) {  // the entries of most matrices: no call for one limb by one
        const unsigned __int128 p = (unsigned __int128)big[0] * small[0];
        at[0] = mp_limb_t(p), at[1] = mp_limb_t(p >> 64);
    } else if (sn == 1) {
        at[bn] = mpn_mul_1(at, big, mp_size_t(bn), small[0]);
    } else if (bn <= MAX_OPERAND_LIMBS) {
        if (&x == &y) mpn_sqr(at, big, mp_size_t(bn));  // a square: GMP's own, a third faster
        else mpn_mul(at, big, mp_size_t(bn), small, mp_size_t(sn));
    } else if (&x == &y) {
        square_long(at, big, bn, interrupt);
    } else {
        multiply_long(at, big, bn, small, sn, interrupt);
    }
    r.trim();
    return r;
}

double nearest_double(const Exact& x, int base) {
    if (x.limbs_.empty()) return 0.0;
    return nearest(x.limbs_.data(), x.limbs_.size(), base, false, x.negative_);
}

double nearest_double(const Exact& x, const Exact& y, int base) {
    if (y.limbs_.empty() || y.limbs_.size() > MAX_OPERAND_LIMBS) throw Fault("an exact quotient's divisor out of reach");
    if (x.limbs_.empty()) return 0.0;
    // ⌊x·2^s / y⌋ of 55 bits, and whether a remainder lies beyond it, are all the rounding
    // needs: x is shifted up, or its bits below the quotient's reach are dropped and only
    // whether they held anything kept (⌊⌊x/2^t⌋/y⌋ = ⌊x/(2^t·y)⌋), so that no operand outgrows y
    const long s = 55 + bit_length(y.limbs_.data(), y.limbs_.size()) - bit_length(x.limbs_.data(), x.limbs_.size());
    Exact::Limbs n;
    bool dropped = false;
    if (s >= 0) {
        n = x.shifted(int(s)).limbs_;
    } else {
        const size_t words = size_t(-s / 64), bit = size_t(-s % 64), size = x.limbs_.size() - words;
        dropped = any_below(x.limbs_.data(), x.limbs_.size(), -s);
        n.assign(size, 0);
        if (bit) mpn_rshift(n.data(), x.limbs_.data() + words, mp_size_t(size), unsigned(bit));
        else std::copy(x.limbs_.begin() + ptrdiff_t(words), x.limbs_.end(), n.begin());
        while (n.back() == 0) n.resize(n.size() - 1);
    }
    const size_t nn = n.size(), dn = y.limbs_.size();
    Exact::Limbs q, r;
    q.assign(nn - dn + 1, 0);
    r.assign(dn, 0);
    mpn_tdiv_qr(q.data(), r.data(), 0, n.data(), mp_size_t(nn), y.limbs_.data(), mp_size_t(dn));
    size_t qn = q.size();
    while (q[qn - 1] == 0) --qn;  // the quotient is at least 2^54
    const bool remainder = dropped || std::any_of(r.begin(), r.end(), [](mp_limb_t w) { return w != 0; });
    return nearest(q.data(), qn, long(base) - s, remainder, x.negative_ != y.negative_);
}

int exact_entries(const double (&a)[3][3], int n, Exact (&x)[3][3]) {
    int base = INT_MAX;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (a[i][j] != 0.0) base = std::min(base, lowest_bit(a[i][j]));
    if (base == INT_MAX) base = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) x[i][j] = Exact(a[i][j], base);
    return base;
}

Scaled Exact::rounded(int base) const {
    if (limbs_.empty()) return scaled(0.0);
    // the 128 bits below the top one, and whether any bit lies below them (sticky)
    const size_t top = limbs_.size() - 1;
    const int spare = std::countl_zero(limbs_[top]);
    auto limb = [&](size_t i) { return i <= top ? limbs_[i] : mp_limb_t(0); };
    using u128 = unsigned __int128;
    u128 window = u128(limbs_[top]) << 64 | (top >= 1 ? limb(top - 1) : 0);
    bool below = false;
    for (size_t i = 0; i + 2 <= top; ++i) below |= limbs_[i] != 0;
    if (spare) {
        const mp_limb_t next = top >= 2 ? limbs_[top - 2] : 0;
        window = window << spare | (next >> (64 - spare));
        below |= (next << spare) != 0;
    }
    below |= (uint64_t(window) & 0x7ff) != 0;
    // the window is X·2^(64·(top − 1) − spare + base), X of 128 bits with its top bit set:
    // its top 53 bits exactly, the next 64 rounded once, the sticky bit below them
    const double hi = double(uint64_t(window >> 75)) * 0x1p-52;  // in [1, 2)
    const double lo = double(uint64_t(window >> 11) | (below ? 1 : 0)) * 0x1p-116;
    const DD m = fast_two_sum(hi, lo);
    return normalised(negative_ ? -m : m, 64 * int(top) + 63 - spare + base);
}

}  // namespace tvk
