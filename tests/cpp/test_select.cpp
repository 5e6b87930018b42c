#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/pool.h"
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

namespace {

// A lane partitioned as a plain loop: numbers then NaNs, each in their order; for each
// place the k-th smallest number found by nth_element on a copy, then a stable regrouping
// of the part after the place before into x < E, x == E, the rest.
std::vector<double> plain_partition(std::vector<double> v, const std::vector<size_t>& places) {
    std::vector<double> numbers, nans;
    for (double x : v) (x == x ? numbers : nans).push_back(x);
    const size_t c = numbers.size();
    v = numbers;
    v.insert(v.end(), nans.begin(), nans.end());
    size_t lo = 0;
    for (size_t k : places) {
        if (k >= c) break;
        std::vector<double> copy(v.begin() + ptrdiff_t(lo), v.begin() + ptrdiff_t(c));
        std::nth_element(copy.begin(), copy.begin() + ptrdiff_t(k - lo), copy.end());
        const double e = copy[k - lo];
        std::vector<double> below, equal, rest;
        for (size_t j = lo; j < v.size(); ++j) (v[j] < e ? below : v[j] == e ? equal : rest).push_back(v[j]);
        std::copy(below.begin(), below.end(), v.begin() + ptrdiff_t(lo));
        std::copy(equal.begin(), equal.end(), v.begin() + ptrdiff_t(lo + below.size()));
        std::copy(rest.begin(), rest.end(), v.begin() + ptrdiff_t(lo + below.size() + equal.size()));
        lo = k + 1;
    }
    return v;
}

uint64_t bits_of(double x) {
    uint64_t w;
    std::memcpy(&w, &x, sizeof w);
    return w;
}

}  // namespace

TEST(Select, PartitionKeepsThePlainArrangement) {
    // Lanes on both sides of the length from which a place's value comes from the split
    // selection and the regroupings split themselves; ties, both zeros and NaNs.
    std::mt19937_64 rng(11);
    for (size_t n : {size_t(50), size_t(262144), size_t(262145), size_t(1000003)})
        for (int spread : {3, 1000000}) {
            std::vector<double> v(n);
            for (double& x : v) {
                uint64_t r = rng();
                x = r % 101 == 0 ? std::nan("") : r % 7 == 0 ? ((r >> 8) & 1 ? 0.0 : -0.0) : double(int64_t(r % unsigned(spread)) - spread / 2);
            }
            std::vector<size_t> places = {n / 3, n / 2, n - n / 50};
            std::vector<double> want = plain_partition(v, places);
            Array a = Array::from_vector(Shape{n}, v);
            for (size_t threads : {1, 8}) {
                Array got = with_threads(threads, [&] {
                    return partition(a, {int64_t(n / 3), int64_t(n / 2), -int64_t(n / 50)}, 0);
                });
                const double* g = got.origin();
                size_t wrong = 0;
                for (size_t i = 0; i < n; ++i) wrong += bits_of(g[i]) != bits_of(want[i]);
                EXPECT_EQ(wrong, 0u) << "n=" << n << " spread=" << spread << " threads=" << threads;
            }
        }
}
