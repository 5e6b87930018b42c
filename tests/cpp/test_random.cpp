// The random engine's stream across refills, and the chunked fills on one thread and on many.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "random/sampling.h"
#include "core/pool.h"

using namespace tvk;
using namespace tvk::random;

namespace {

// One ChaCha12 block computed word by word, as plainly as it is defined.
std::vector<uint32_t> plain_block(const uint32_t key[8], uint64_t n) {
    uint32_t s[16] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    for (int i = 0; i < 8; ++i) s[4 + i] = key[i];
    s[12] = uint32_t(n), s[13] = uint32_t(n >> 32), s[14] = 0, s[15] = 0;
    uint32_t x[16];
    std::memcpy(x, s, sizeof x);
    auto rotl = [](uint32_t v, int r) { return (v << r) | (v >> (32 - r)); };
    auto qr = [&](int a, int b, int c, int d) {
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 16);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 12);
        x[a] += x[b], x[d] = rotl(x[d] ^ x[a], 8);
        x[c] += x[d], x[b] = rotl(x[b] ^ x[c], 7);
    };
    for (int r = 0; r < 6; ++r) {
        qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15);
        qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14);
    }
    std::vector<uint32_t> out(16);
    for (int i = 0; i < 16; ++i) out[i] = x[i] + s[i];
    return out;
}

TEST(RandomEngine, FourBlockRefillIsTheKeystream) {
    // Start just below a carry into the counter's high word.
    RandomEngine e = seed_engine(12345);
    e.counter = 0xFFFFFFFEull;
    std::vector<uint32_t> expect;
    for (uint64_t n = 0xFFFFFFFEull; expect.size() < 64 * 5; ++n) {
        std::vector<uint32_t> b = plain_block(e.key, n);
        expect.insert(expect.end(), b.begin(), b.end());
    }
    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(e.draw_u32(), expect[i]) << i;
}

TEST(RandomEngine, DrawU64ReadsAcrossARefill) {
    RandomEngine words = seed_engine(7), e = seed_engine(7);
    std::vector<uint64_t> w;
    for (int i = 0; i < 200; ++i) w.push_back(words.draw_u32());
    for (int i = 0; i < 63; ++i) e.draw_u32();
    EXPECT_EQ(e.draw_u64(), w[63] | (w[64] << 32));  // old buffer's last word is the low half
    EXPECT_EQ(e.draw_u32(), w[65]);
    EXPECT_EQ(e.draw_u64(), w[66] | (w[67] << 32));
}

template <class Rule>
std::vector<uint64_t> fill_bits(int threads, const Shape& shape, const Rule& rule) {
    tvk::ThreadCap cap{size_t(threads)};
    std::vector<uint64_t> bits;
    [&] {
        Array a = fill_samples_parallel(shape, 0x1234567890ABCDEFull, rule);
        for (double x : a.to_vector()) {
            uint64_t b;
            std::memcpy(&b, &x, sizeof b);
            bits.push_back(b);
        }
    }();
    return bits;
}

TEST(RandomFill, SameBitsOnOneThreadAndOnMany) {
    Shape shape{3, 65536 + 17};
    auto same = [&](const auto& rule) { EXPECT_TRUE(fill_bits(1, shape, rule) == fill_bits(8, shape, rule)); };
    same(UniformRule{});
    same(NormalRule{{1.0, 2.0}});
    same(GammaRule{gamma_params(0.7, 2.0)});
    same(BetaRule{beta_params(2.5, 0.4)});
    same(WeibullRule{0.5, 3.0});
}

TEST(RandomFill, ChunkKIsSeededFromTheBaseAndK) {
    uint64_t base = 99;
    Array a = fill_samples_parallel(Shape{65536 * 2 + 1}, base, UniformRule{});
    for (uint64_t k : {0, 1, 2}) {
        RandomEngine e = seed_engine(chunk_seed(base, k));
        EXPECT_EQ(a.origin()[k * 65536], unit52(e.draw_u64())) << k;
    }
    RandomEngine e0 = seed_engine(chunk_seed(base, 0));
    for (int i = 0; i < 65535; ++i) e0.draw_u64();
    EXPECT_EQ(a.origin()[65535], unit52(e0.draw_u64()));
}

// The drivers of a cell: a child engine seeded from one draw of the cell, its values in
// row-major order (Generator's sequential samplers), against one lock-held draw per value
// (RandomState's integers) and one base draw for the parallel fill.
TEST(RandomDrivers, EachDrawsFromTheEngineItNames) {
    const Shape shape{2, 3};
    const IntRange r = checked_range(-5, 5);
    std::vector<double> expect;
    EngineCell child_cell(42);
    {
        RandomEngine parent = seed_engine(42);
        RandomEngine child = seed_engine(parent.draw_u64());
        for (int i = 0; i < 6; ++i) expect.push_back(double(int_range_draw(child, r)));
        Array a = sample_sequential(child_cell, shape, IntRangeRule{r});
        EXPECT_EQ(a.shape(), shape);
        EXPECT_EQ(a.to_vector(), expect);
        EXPECT_EQ(child_cell.engine.draw_u64(), parent.draw_u64());  // the cell gave one draw
    }
    EngineCell direct_cell(42);
    {
        RandomEngine same = seed_engine(42);
        expect.clear();
        for (int i = 0; i < 6; ++i) expect.push_back(double(int_range_draw(same, r)));
        EXPECT_EQ(draw_in_order(shape, cell_engine(direct_cell), IntRangeRule{r}).to_vector(), expect);
        EXPECT_EQ(direct_cell.engine.draw_u64(), same.draw_u64());
    }
    EngineCell fill_cell(42);
    {
        RandomEngine parent = seed_engine(42);
        Array a = sample_direct(fill_cell, shape, UniformRule{});
        Array b = fill_samples_parallel(shape, parent.draw_u64(), UniformRule{});
        EXPECT_EQ(a.to_vector(), b.to_vector());
    }
    // A shape too large to count fails before any draw.
    EngineCell untouched(7);
    RandomEngine fresh = seed_engine(7);
    EXPECT_THROW(sample_sequential(untouched, Shape{size_t(1) << 62, 4}, IntRangeRule{r}), ShapeError);
    EXPECT_EQ(untouched.engine.draw_u64(), fresh.draw_u64());
    EXPECT_THROW(checked_range(3, 3), Error);
}

}  // namespace
