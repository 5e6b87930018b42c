#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "sorting/select.h"

using namespace tvk;

namespace {

// Values with many ties (and a few NaNs), so selections meet runs of equal pivots.
Array tied(const Shape& shape, unsigned seed, int spread) {
    std::mt19937_64 rng(seed);
    std::vector<double> v(checked_size(shape));
    for (double& x : v) x = (rng() % 97 == 0) ? std::nan("") : double(rng() % unsigned(spread));
    return Array::from_vector(shape, v);
}

// The selection as a plain loop: middle pivot to the end, smaller elements swapped forward.
void plain_select(std::vector<PlaceRecord>& r, size_t lo, size_t k) {
    size_t n = r.size();
    if (n < 2 || lo >= n - 1) return;
    size_t hi = n - 1;
    for (;;) {
        std::swap(r[(lo + hi) / 2], r[hi]);
        double p = r[hi].value;
        size_t s = lo;
        for (size_t t = lo; t < hi; ++t)
            if (p > r[t].value) std::swap(r[s++], r[t]);
        std::swap(r[s], r[hi]);
        if (s == k) return;
        if (s > k) hi = s - 1;
        else lo = s + 1;
        if (!(lo < hi)) return;
    }
}

}  // namespace

TEST(Select, JumpingSelectionMakesThePlainSwaps) {
    // Long runs of ties exhaust the scanning budget, so the tree-driven path runs too.
    for (int spread : {1, 2, 5, 1000})
        for (size_t n : {2u, 3u, 50u, 4000u})
            for (size_t k : {size_t(0), n / 3, n - 1}) {
                Array a = tied(Shape{n}, unsigned(n * 31 + spread), spread);
                std::vector<double> v = a.to_vector();
                std::vector<PlaceRecord> want(n), got(n);
                for (size_t i = 0; i < n; ++i) want[i] = got[i] = {v[i], i};
                plain_select(want, 0, k);
                select_place(got.data(), n, 0, k);
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i].pos, want[i].pos) << n << " " << k << " " << spread;
            }
}
