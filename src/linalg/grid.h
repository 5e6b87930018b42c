// The grid of doubles as the spectra search it: doubles in order as integer keys, and the
// midpoints between neighbours, where rounding to nearest changes its answer.
#pragma once
#include <bit>
#include <cfloat>
#include <cstdint>

namespace tvk::linalg {

// Doubles in order as integers: −0.0 has the key of 0.0, the infinities are the ends.
inline int64_t key_of(double x) {
    const int64_t bits = std::bit_cast<int64_t>(x);
    return bits >= 0 ? bits : -(bits & INT64_MAX);
}
inline double at_key(int64_t k) { return k >= 0 ? std::bit_cast<double>(k) : -std::bit_cast<double>(-k); }
constexpr int64_t INFINITE_KEY = int64_t(0x7ff) << 52;

// A point x + gap/2 of the grid's midpoints (gap the signed distance to the neighbour, a power
// of two; past the largest finite double, the gap of its binade, as rounding takes it), or a
// double itself (gap 0).
struct Point {
    double x, gap;
};
// The midpoint between the doubles of keys k and k + 1.
inline Point midpoint_above(int64_t k) {
    if (k == INFINITE_KEY - 1) return {DBL_MAX, 0x1p971};
    if (k == -INFINITE_KEY) return {-DBL_MAX, -0x1p971};
    const double x = at_key(k);
    return {x, at_key(k + 1) - x};
}
// The distances from a finite double to the midpoints beside it, where rounding to nearest
// changes its answer: half the gaps to its neighbours below and above.
struct HalfGaps {
    double below, above;
};
inline HalfGaps half_gaps(double x) {
    const int64_t k = key_of(x);
    return {(x - at_key(k - 1)) * 0.5, (at_key(k + 1) - x) * 0.5};
}
// The even one of two neighbouring doubles (a tie goes to it); past the range, the infinity.
inline int64_t even_of(int64_t k) {
    if (k == INFINITE_KEY - 1) return INFINITE_KEY;
    if (k == -INFINITE_KEY) return k;
    return (std::bit_cast<uint64_t>(at_key(k)) & 1) ? k + 1 : k;
}

}  // namespace tvk::linalg
