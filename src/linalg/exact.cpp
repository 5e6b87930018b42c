/*
 * Turns doubles into signed integers of 64-bit limbs, does exact arithmetic on them with GMP's mpn
 * routines, and rounds a result back to floating point. A value enters as v·2^-base, but the base
 * is not stored: the caller carries it and passes the matching one to rounded. Results are sized
 * for the worst case and then trimmed, because sign, compare and rounded all rely on the top limb
 * being nonzero.
 */
#include "linalg/exact.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/errors.h"

namespace tvk::linalg {

namespace {

// A finite nonzero double as m·2^e, m an integer of at most 53 bits.
struct Parts {
    uint64_t m;
    int e;
};
Parts parts(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = int((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    // A subnormal has no implicit bit and shares the exponent of biased value 1. For 1.0, biased
    // is 1023, so m = 2^52 and e = -52.
    return {biased ? fraction | (uint64_t(1) << 52) : fraction, (biased ? biased : 1) - 1075};
}

// Magnitudes compared: -1, 0 or 1.
int compare(const SmallVec<mp_limb_t, 4>& x, const SmallVec<mp_limb_t, 4>& y) {
    // More limbs means larger only because both are trimmed.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.empty() ? 0 : mpn_cmp(x.data(), y.data(), mp_size_t(x.size()));
}

}  // namespace

int lowest_bit(double v) {
    const Parts p = parts(v);
    return p.e + std::countr_zero(p.m);
}

Exact::Exact(double v, int base) {
    if (v == 0.0) return;
    Parts p = parts(v);
    const int zeros = std::countr_zero(p.m);  // from the lowest set bit
    // With the trailing zeros gone, the shift below measures the lowest set bit: 6.0 becomes m =
    // 3, e = 1, which at base 0 gives the limb 6.
    p.m >>= zeros, p.e += zeros;
    const int shift = p.e - base;
    if (shift < 0 || !std::isfinite(v)) throw Fault("an exact value below its base");
    const size_t words = size_t(shift / 64), bit = size_t(shift % 64);
    limbs_.assign(words + 2, 0);
    limbs_[words] = p.m << bit;
    // A shift by 64 is undefined, hence the case for bit == 0.
    limbs_[words + 1] = bit ? p.m >> (64 - bit) : 0;
    negative_ = v < 0.0;
    trim();
}

void Exact::trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.resize(limbs_.size() - 1);
    // Zero has one form, empty and not negative.
    if (limbs_.empty()) negative_ = false;
}

Exact Exact::shifted(int k) const {
    if (limbs_.empty() || k == 0) return *this;
    Exact r;
    const size_t words = size_t(k / 64), bit = size_t(k % 64), n = limbs_.size();
    r.limbs_.assign(words + n + 1, 0);
    // mpn_lshift takes counts of 1 to 63 only, so whole-limb shifts are copied; it returns the
    // bits pushed out of the top.
    if (bit) r.limbs_[words + n] = mpn_lshift(r.limbs_.data() + words, limbs_.data(), mp_size_t(n), unsigned(bit));
    else std::copy(limbs_.begin(), limbs_.end(), r.limbs_.begin() + ptrdiff_t(words));
    r.negative_ = negative_;
    r.trim();
    return r;
}

Exact Exact::add(const Exact& x, const Exact& y, bool subtract) {
    // Subtraction is addition with y's sign flipped: 5 - (-3) adds the magnitudes to give 8.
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
        r.limbs_.assign(big.size() + 1, 0);
        r.limbs_[big.size()] = mpn_add(r.limbs_.data(), big.data(), mp_size_t(big.size()), small.data(),
                                       mp_size_t(small.size()));
        r.negative_ = x.negative_;
    } else {  // the smaller magnitude from the larger, which gives the sign
        const int order = compare(x.limbs_, y.limbs_);
        if (order == 0) return r;
        const auto& big = order > 0 ? x.limbs_ : y.limbs_;
        const auto& small = order > 0 ? y.limbs_ : x.limbs_;
        // Since big is strictly larger and both are trimmed, it has at least as many limbs, as
        // mpn_sub requires, and no borrow is left over.
        r.limbs_.assign(big.size(), 0);
        mpn_sub(r.limbs_.data(), big.data(), mp_size_t(big.size()), small.data(), mp_size_t(small.size()));
        r.negative_ = order > 0 ? x.negative_ : y_negative;
    }
    r.trim();
    return r;
}

Exact operator*(const Exact& x, const Exact& y) {
    Exact r;
    if (x.limbs_.empty() || y.limbs_.empty()) return r;
    const auto& big = x.limbs_.size() >= y.limbs_.size() ? x.limbs_ : y.limbs_;
    const auto& small = x.limbs_.size() >= y.limbs_.size() ? y.limbs_ : x.limbs_;
    // mpn_mul wants the longer operand first and a destination apart from both, which the fresh r
    // provides even when squaring.
    r.limbs_.assign(big.size() + small.size(), 0);
    mpn_mul(r.limbs_.data(), big.data(), mp_size_t(big.size()), small.data(), mp_size_t(small.size()));
    r.negative_ = x.negative_ != y.negative_;
    r.trim();
    return r;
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
    // With no spare bits the window is already full, and next >> 64 would be undefined.
    if (spare) {
        const mp_limb_t next = top >= 2 ? limbs_[top - 2] : 0;
        window = window << spare | (next >> (64 - spare));
        below |= (next << spare) != 0;
    }
    below |= (uint64_t(window) & 0x7ff) != 0;
    // the window is X·2^(64·(top − 1) − spare + base), X of 128 bits with its top bit set:
    // its top 53 bits exactly, the next 64 rounded once, the sticky bit below them
    const double hi = double(uint64_t(window >> 75)) * 0x1p-52;  // in [1, 2)
    // Window bit 11 weighs 2^-116 when the top bit weighs 1. Thus lo is at most 2^-52, below hi as
    // fast_two_sum needs.
    const double lo = double(uint64_t(window >> 11) | (below ? 1 : 0)) * 0x1p-116;
    const DD m = fast_two_sum(hi, lo);
    // The exponent is the top set bit's position plus base: for 5 at base 0, spare is 61, giving
    // 1.25·2^2.
    return normalised(negative_ ? -m : m, 64 * int(top) + 63 - spare + base);
}

}  // namespace tvk::linalg
