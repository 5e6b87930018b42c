// Integers of any size, for the exact steps of the themes' decisions: a double is an integer
// times a power of two, so a sign, a determinant, a cofactor, a solution's numerator or a sum
// of products that a fast filter cannot settle is an integer polynomial in the doubles given,
// and a result is such a value (or a quotient of two) rounded once. The arithmetic is GMP's,
// on limbs this class owns (GMP's own integers end the process where an allocation fails;
// these take theirs from operator new, which gives the kept blocks back and raises MemoryError).
#pragma once
#include <gmp.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/small_vector.h"
#include "core/scaled.h"

namespace tvk {

class InterruptCheck;

// GMP's low layer takes the scratch space of a product or a quotient from the stack up to
// 0x7f00 bytes, and from its own allocator beyond (whose failure ends the process). That
// scratch is a few times its operands' limbs: operands of at most MAX_OPERAND_LIMBS limbs
// (16,384 bits) keep every call on the stack, as a test checks. Larger products are formed
// here from products of such blocks; a quotient's divisor must stay within it.
constexpr size_t MAX_OPERAND_LIMBS = 256;

class Exact {
public:
    Exact() = default;
    // v·2^-base, for a finite v whose lowest set bit is at or above 2^base.
    Exact(double v, int base);
    // The integer of magnitude w[0, n) (low word first) and the given sign.
    Exact(const uint64_t* w, size_t n, bool negative) {
        while (n > 0 && w[n - 1] == 0) --n;
        limbs_.assign(w, w + n);
        negative_ = negative && n > 0;
    }

    int sign() const { return limbs_.empty() ? 0 : negative_ ? -1 : 1; }
    // The magnitude's length in 64-bit limbs: what a product of it costs goes by it.
    size_t limbs() const { return limbs_.size(); }
    // Its limbs above the run of zero limbs at the bottom: what its products cost goes by them.
    size_t significant_limbs() const {
        size_t z = 0;
        while (z < limbs_.size() && limbs_[z] == 0) ++z;
        return limbs_.size() - z;
    }
    // The magnitude's leading `count` limbs (all of them where it has no more), and how many
    // limbs lie below them: |x| = top·2^(64·dropped) + rest, 0 <= rest < 2^(64·dropped).
    Exact leading(size_t count, size_t& dropped) const {
        dropped = limbs_.size() > count ? limbs_.size() - count : 0;
        return Exact(reinterpret_cast<const uint64_t*>(limbs_.data()) + dropped, limbs_.size() - dropped, false);
    }
    // The value times 2^k (k >= 0).
    Exact shifted(int k) const;
    // The number of bits of the magnitude (0 for a zero).
    long bit_length() const;
    // The value divided by 2^k (k >= 0), rounded toward zero.
    Exact truncated(long k) const;
    // The value times 2^base, rounded to a double-double (within 2^-105 of itself) with an
    // exponent of its own.
    Scaled rounded(int base) const;

    Exact operator-() const {
        Exact r = *this;
        r.negative_ = !r.negative_ && !r.limbs_.empty();
        return r;
    }
    friend Exact operator+(const Exact& x, const Exact& y) { return add(x, y, false); }
    friend Exact operator-(const Exact& x, const Exact& y) { return add(x, y, true); }
    friend Exact operator*(const Exact& x, const Exact& y) { return multiply(x, y, nullptr); }
    // x·y for a call whose products may be long (millions of bits, up to a second each): a
    // signal ends it between two of its pieces, as `interrupt` answers. A product within
    // MAX_OPERAND_LIMBS is one piece and checks nothing.
    friend Exact long_product(const Exact& x, const Exact& y, InterruptCheck& interrupt) {
        return multiply(x, y, &interrupt);
    }
    Exact& operator+=(const Exact& y) { return *this = *this + y; }
    Exact& operator-=(const Exact& y) { return *this = *this - y; }
    Exact& operator*=(const Exact& y) { return *this = *this * y; }

    // The double nearest x·2^base, ties to even: on the subnormal grid below the normal range,
    // an infinity beyond it; a zero is +0.0 (its sign is the caller's to give).
    friend double nearest_double(const Exact& x, int base);
    // The double nearest (x / y)·2^base, as above; y nonzero, of at most MAX_OPERAND_LIMBS limbs.
    friend double nearest_double(const Exact& x, const Exact& y, int base);

private:
    // Inline up to 2,560 bits: products of two entries and their sums stay off the heap even
    // where the entries span the whole normal range (1.0 beside 1e308: 17 limbs each), which the
    // exact steps of wide matrices form dozens of per call; longer values allocate.
    using Limbs = SmallVec<mp_limb_t, 40>;
    static Exact add(const Exact& x, const Exact& y, bool subtract);
    static Exact multiply(const Exact& x, const Exact& y, InterruptCheck* interrupt);
    void trim();

    Limbs limbs_;  // the magnitude, low limb first, no high zero limb
    bool negative_ = false;
};

double nearest_double(const Exact& x, int base);
double nearest_double(const Exact& x, const Exact& y, int base);

// A finite double as m·2^e, m an integer of at most 53 bits, and its sign.
struct DoubleParts {
    uint64_t m;
    int e;
    bool negative;
};
inline DoubleParts double_parts(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = int((bits >> 52) & 0x7ff);
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (biased ? uint64_t(1) << 52 : 0);
    return {m, (biased ? biased : 1) - 1075, (bits >> 63) != 0};
}

// The exponent of the lowest set bit of a finite nonzero v.
int lowest_bit(double v);

// The n x n entries of a (n = 2 or 3, finite) as integers at the base of the lowest set bit
// among them (0 where all are zero): a[i][j] = x[i][j]·2^base. Returns base.
int exact_entries(const double (&a)[3][3], int n, Exact (&x)[3][3]);

}  // namespace tvk
