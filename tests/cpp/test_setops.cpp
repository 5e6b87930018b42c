/*
 * Compares select_place with a plain reference loop, and checks that partition, argpartition, isin
 * and unique_bits give identical bits with one thread and with eight. Inputs come from seeded
 * generators, so a failure repeats, and they are full of ties and NaNs.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <random>

#include "setops/setops.h"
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

// The shapes are compared first, so memcmp reads equal lengths. Comparing bytes lets a NaN match
// the same NaN, which == would reject, and tells 0.0 from -0.0.
bool same_bits(const Array& a, const Array& b) {
    std::vector<double> x = a.to_vector(), y = b.to_vector();
    return a.shape() == b.shape() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

template <class F>
Array in_arena(int threads, F f) {
    tbb::task_arena arena(threads);
    Array r;
    arena.execute([&] { r = f(); });
    return r;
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
        // Here s > k >= lo, so s - 1 cannot wrap below zero.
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
                // Positions are compared because tied values look alike: only pos shows that the
                // swaps were the same.
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i].pos, want[i].pos) << n << " " << k << " " << spread;
            }
}

TEST(Lanes, RewritingDoesNotDependOnThreads) {
    Array a = tied(Shape{300, 1200}, 7, 9);
    for (int64_t axis : {0, 1}) {
        // Place 250 fits both axes, of lengths 300 and 1200; -1 counts from the end.
        auto part = [&] { return partition(a, {3, 250, -1}, axis); };
        auto arg = [&] { return argpartition(a, {5, 100}, axis); };
        EXPECT_TRUE(same_bits(in_arena(1, part), in_arena(8, part)));
        EXPECT_TRUE(same_bits(in_arena(1, arg), in_arena(8, arg)));
    }
    Array big = tied(Shape{400000}, 3, 100000);
    Array test = tied(Shape{5000}, 4, 100000);
    auto member = [&] { return isin(big, test, false); };
    auto uniq = [&] { return unique_bits(big); };
    EXPECT_TRUE(same_bits(in_arena(1, member), in_arena(8, member)));
    EXPECT_TRUE(same_bits(in_arena(1, uniq), in_arena(8, uniq)));
}
