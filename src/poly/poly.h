// Polynomials as coefficient vectors, highest degree first: arithmetic, derivatives,
// integrals, evaluation, least-squares fits and roots. Arguments are read as the
// vector of their real part's elements in logical order.
#pragma once
#include <cstdint>

#include "core/record.h"

namespace tvk::poly {

Array polyadd(const Array& a, const Array& b);
Array polysub(const Array& a, const Array& b);
Array polymul(const Array& a, const Array& b);
Array polyder(const Array& coef, uint64_t m);
Array polyint(const Array& coef, uint64_t m, double k);
Array polyval(const Array& coef, const Array& x);
Array polyfit(const Array& x, const Array& y, uint64_t deg);
Array polyroots(const Array& coef);

// v raised to the integer power e by squaring over the bits of e; P(v, 0) = 1.0 for every v.
inline double integer_power(double v, uint64_t e) {
    double r = (e & 1) ? v : 1.0;
    for (;;) {
        e /= 2;
        if (e == 0) break;
        v = v * v;
        if (e & 1) r = r * v;
    }
    return r;
}

}  // namespace tvk::poly
