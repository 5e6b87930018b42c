// Integers of any size, for the exact step of the small-matrix spectra's decisions: a double
// is an integer times a power of two, so a sign that the fast filters cannot tell is the sign
// of an integer polynomial in the matrix's entries. The arithmetic is GMP's, on limbs this class
// owns (GMP's own integers end the process where an allocation fails; these take theirs from
// operator new, which gives the kept blocks back and raises MemoryError).
#pragma once
#include <gmp.h>

#include "core/small_vector.h"
#include "linalg/scaled.h"

namespace tvk::linalg {

class Exact {
public:
    Exact() = default;
    // v·2^-base, for a finite v whose lowest set bit is at or above 2^base.
    Exact(double v, int base);

    int sign() const { return limbs_.empty() ? 0 : negative_ ? -1 : 1; }
    // The value times 2^k (k >= 0).
    Exact shifted(int k) const;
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
    friend Exact operator*(const Exact& x, const Exact& y);
    Exact& operator+=(const Exact& y) { return *this = *this + y; }
    Exact& operator-=(const Exact& y) { return *this = *this - y; }
    Exact& operator*=(const Exact& y) { return *this = *this * y; }

private:
    static Exact add(const Exact& x, const Exact& y, bool subtract);
    void trim();

    SmallVec<mp_limb_t, 4> limbs_;  // the magnitude, low limb first, no high zero limb
    bool negative_ = false;
};

// The exponent of the lowest set bit of a finite nonzero v.
int lowest_bit(double v);

}  // namespace tvk::linalg
