// Selection gives what a stable sort puts at the asked ranks, on every path: short
// lists, the radix levels, the sampled bracket and its fall-backs, on the calling thread
// alone and on the pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/pool.h"
#include "core/rank_select.h"

using namespace tvk;

namespace {

uint64_t bits(double x) {
    uint64_t w;
    std::memcpy(&w, &x, sizeof w);
    return w;
}

void expect_ranks(const std::vector<double>& v, const char* what) {
    std::vector<double> sorted = v;
    std::stable_sort(sorted.begin(), sorted.end());
    const size_t n = v.size();
    std::vector<size_t> ranks = {0, 1, n / 3, n / 2 - 1, n / 2, n - 2, n - 1};
    for (size_t lo : ranks)
        for (size_t hi : {lo, lo + 1}) {
            if (hi >= n) continue;
            for (size_t threads : {1, 8}) {
                RankValues r = with_threads(threads, [&] { return select_ranks(v.data(), n, lo, hi); });
                EXPECT_EQ(bits(r.lo), bits(sorted[lo])) << what << " n=" << n << " lo=" << lo << " threads=" << threads;
                EXPECT_EQ(bits(r.hi), bits(sorted[hi])) << what << " n=" << n << " hi=" << hi << " threads=" << threads;
            }
        }
}

std::vector<double> mixed(size_t n, uint64_t seed) {
    std::vector<double> v(n);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (double& x : v) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        switch (s % 6) {
            case 0: x = 0.0; break;
            case 1: x = -0.0; break;
            case 2: x = double(s % 5); break;
            case 3: x = (s & 8) ? INFINITY : -INFINITY; break;
            default: x = double(int64_t(s % 2000001) - 1000000) * std::ldexp(1.0, int(s >> 58) - 30);
        }
    }
    return v;
}

}  // namespace

TEST(RankSelect, RanksMatchAStableSort) {
    for (size_t n : {2, 3, 20, 21, 2048, 2049, 65535, 65536, 300001, 1000003})
        expect_ranks(mixed(n, n), "mixed");
}

TEST(RankSelect, SampleThatMissesFallsBack) {
    // Every sampled position (a multiple of n / 4096) holds a large value, the rest are
    // small: the sample's bracket misses the middle ranks entirely.
    const size_t n = 4096 * 64;
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i % 64 == 0 ? 1e6 + double(i) : double(i % 61) - 30.0;
    expect_ranks(v, "missed bracket");
    // Sampled positions spread, everything else one value inside the bracket: too many
    // keys to keep.
    for (size_t i = 0; i < n; ++i) v[i] = i % 64 == 0 ? double(i) : double(n / 2);
    expect_ranks(v, "crowded bracket");
}

TEST(RankSelect, NanGivesNan) {
    for (size_t n : {5, 5000, 300000}) {
        std::vector<double> v = mixed(n, 7);
        v[n / 3] = NAN;
        for (size_t threads : {1, 8}) {
            RankValues r = with_threads(threads, [&] { return select_ranks(v.data(), n, n / 2, n / 2); });
            EXPECT_TRUE(std::isnan(r.lo) && std::isnan(r.hi)) << n;
        }
    }
}
