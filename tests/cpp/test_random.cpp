// The random engine's stream across refills, and the chunked fills on one thread and on many.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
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
        EXPECT_EQ(child_cell.shared.engine.draw_u64(), parent.draw_u64());  // the cell gave one draw
    }
    EngineCell direct_cell(42);
    {
        RandomEngine same = seed_engine(42);
        expect.clear();
        for (int i = 0; i < 6; ++i) expect.push_back(double(int_range_draw(same, r)));
        EXPECT_EQ(draw_in_order(shape, cell_engine(direct_cell), IntRangeRule{r}).to_vector(), expect);
        EXPECT_EQ(direct_cell.shared.engine.draw_u64(), same.draw_u64());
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
    EXPECT_EQ(untouched.shared.engine.draw_u64(), fresh.draw_u64());
    EXPECT_THROW(checked_range(3, 3), Error);
}

// ---- permutations: the same draws and exchanges as the plain pass ---------------------------

// The index draw as defined: the threshold always computed, then the attempts.
uint64_t plain_index_draw(RandomEngine& e, uint64_t bound) {
    if (bound == (uint64_t(1) << 32)) return e.draw_u32();
    if (bound < (uint64_t(1) << 32)) {
        uint32_t b = uint32_t(bound), t = uint32_t(0u - b) % b;
        for (;;) {
            uint64_t m = uint64_t(e.draw_u32()) * b;
            if (uint32_t(m) >= t) return m >> 32;
        }
    }
    return uint64_t(int_range_draw(e, 0, bound, (0 - bound) % bound));
}

TEST(RandomPermutations, IndexDrawsAsDefined) {
    for (uint64_t bound : {uint64_t(1), uint64_t(2), uint64_t(3), uint64_t(7), (uint64_t(1) << 31) - 1, uint64_t(1) << 31,
                           (uint64_t(1) << 31) + 1, (uint64_t(3) << 30) + 5, (uint64_t(1) << 32) - 1, uint64_t(1) << 32,
                           (uint64_t(1) << 32) + 1, (uint64_t(1) << 40) + 7}) {
        RandomEngine a = seed_engine(bound), b = seed_engine(bound);
        for (int i = 0; i < 20000; ++i) ASSERT_EQ(index_draw(a, bound), plain_index_draw(b, bound)) << bound << " " << i;
        EXPECT_TRUE(same_point(a, b)) << bound;  // no word more or less
    }
}

template <class T>
void plain_fisher_yates(RandomEngine& e, std::vector<T>& v) {
    for (size_t i = v.size(); i-- > 1;) std::swap(v[i], v[plain_index_draw(e, i + 1)]);
}

struct Pair {
    double a, b;
    bool operator==(const Pair&) const = default;
};

// Sizes on both sides of the look-ahead of the draws and of the blocks between two checks.
TEST(RandomPermutations, ExchangesFromTheTopAsThePlainPass) {
    for (size_t m : {size_t(0), size_t(1), size_t(2), size_t(3), EXCHANGE_LOOKAHEAD - 1, EXCHANGE_LOOKAHEAD,
                     EXCHANGE_LOOKAHEAD + 1, EXCHANGE_LOOKAHEAD + 2, 2 * EXCHANGE_LOOKAHEAD + 1, DRAWS_PER_CHECK,
                     DRAWS_PER_CHECK + 1, DRAWS_PER_CHECK + 2, 3 * DRAWS_PER_CHECK + 5}) {
        for (uint64_t seed : {uint64_t(3), ~uint64_t(0)}) {
            std::vector<double> v(m), w(m);
            std::vector<Pair> p(m), q(m);
            for (size_t i = 0; i < m; ++i) v[i] = w[i] = double(i), p[i] = q[i] = {double(i), -double(i)};
            RandomEngine e = seed_engine(seed), f = seed_engine(seed), g = seed_engine(seed), h = seed_engine(seed);
            fisher_yates_from_top(e, v.data(), m);
            plain_fisher_yates(f, w);
            fisher_yates_from_top(g, p.data(), m);
            plain_fisher_yates(h, q);
            EXPECT_EQ(v, w) << m;
            EXPECT_EQ(p, q) << m;
            EXPECT_TRUE(same_point(e, f)) << m;  // no draw more or less
            EXPECT_TRUE(same_point(g, h)) << m;
        }
    }
}

// ---- a shared engine moves by whole calls --------------------------------------------------

// A hook that runs `on_ask` (a signal handler, say) and answers `raise_now`.
std::function<void()> on_ask;
bool raise_now = false;
bool test_hook() {
    if (on_ask) on_ask();
    return raise_now;
}

// A draw that takes about a microsecond: a call of many checks' worth.
struct SlowDraw {
    double operator()(RandomEngine& e) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
        while (std::chrono::steady_clock::now() < until) {
        }
        return double(e.draw_u32());
    }
};

class SharedEngines : public ::testing::Test {
protected:
    void SetUp() override {
        on_ask = nullptr;
        raise_now = false;
        set_interrupt_hook(test_hook);
    }
    void TearDown() override {
        set_interrupt_hook(nullptr);
        on_ask = nullptr;
    }
    static constexpr size_t N = 200000;  // about 0.2 s of draws: many asks
};

TEST_F(SharedEngines, AnInterruptedCallLeavesTheEngineAsItWas) {
    raise_now = true;
    for (bool child : {false, true}) {
        SCOPED_TRACE(child);
        EngineCell cell(17);
        InterruptCheck interrupt;
        if (child) EXPECT_THROW(sample_sequential(cell, Shape{N}, SlowDraw{}), Interrupted);
        else EXPECT_THROW(draw_in_order(Shape{N}, cell_engine(cell), SlowDraw{}), Interrupted);
        EXPECT_TRUE(same_point(cell.shared.engine, seed_engine(17)));
    }
}

TEST_F(SharedEngines, AFinishedCallAdvancesItByAllItsDraws) {
    EngineCell cell(17);
    RandomEngine same = seed_engine(17);
    std::vector<double> expect;
    for (size_t i = 0; i < N; ++i) expect.push_back(SlowDraw{}(same));
    InterruptCheck interrupt;
    EXPECT_EQ(draw_in_order(Shape{N}, cell_engine(cell), SlowDraw{}).to_vector(), expect);
    EXPECT_TRUE(same_point(cell.shared.engine, same));
}

// A handler that draws from the same engine meanwhile: its draws come first, the call's
// after them, none twice. One that also raises keeps its draws and the call's are dropped.
TEST_F(SharedEngines, DrawsOfAHandlerMeanwhileComeFirst) {
    EngineCell cell(23);
    std::vector<uint32_t> handler;
    on_ask = [&] { handler.push_back(cell.with([](RandomEngine& e) { return e.draw_u32(); })); };
    InterruptCheck interrupt;
    std::vector<double> got = draw_in_order(Shape{N}, cell_engine(cell), SlowDraw{}).to_vector();
    on_ask = nullptr;
    ASSERT_GT(handler.size(), 0u);
    RandomEngine serial = seed_engine(23);
    for (uint32_t w : handler) EXPECT_EQ(serial.draw_u32(), w);
    for (size_t i = 0; i < N; ++i) ASSERT_EQ(SlowDraw{}(serial), got[i]) << i;
    EXPECT_TRUE(same_point(cell.shared.engine, serial));
}

// Draws made again after a handler's answer signals as the first ones did: a signal among
// them ends the call, and the engine keeps only the handler's draw.
TEST_F(SharedEngines, DrawsMadeAgainAnswerSignals) {
    struct CountedDraw {
        size_t* made;
        double operator()(RandomEngine& e) const { return ++*made, SlowDraw{}(e); }
    };
    EngineCell cell(31);
    size_t made = 0;
    bool drew = false;
    on_ask = [&] {
        if (!drew) drew = true, cell.with([](RandomEngine& e) { return e.draw_u32(); });
        raise_now = made > N;  // once the first pass is over
    };
    InterruptCheck interrupt;
    EXPECT_THROW(draw_in_order(Shape{N}, cell_engine(cell), CountedDraw{&made}), Interrupted);
    EXPECT_LT(made, 2 * N);
    RandomEngine expect = seed_engine(31);
    expect.draw_u32();
    EXPECT_TRUE(same_point(cell.shared.engine, expect));
}

// An interrupted call gives its seed draw back unless something changed the engine after it:
// a handler's draws stay, also after a reseed that brings the engine back where the draw
// left it (the handler's value is never drawn again).
TEST_F(SharedEngines, AGivenBackSeedDrawOnlyWhereNothingDrewAfterIt) {
    enum Handler { Nothing, Draws, ReseedsAndDraws };
    for (Handler h : {Nothing, Draws, ReseedsAndDraws}) {
        SCOPED_TRACE(int(h));
        EngineCell cell(29);
        raise_now = true;
        if (h != Nothing)
            on_ask = [&cell, h] {
                if (h == ReseedsAndDraws) cell.with([](RandomEngine& e) { e = seed_engine(29); });
                cell.with([](RandomEngine& e) { return e.draw_u64(); });
                on_ask = nullptr;
            };
        InterruptCheck interrupt;
        EXPECT_THROW(sample_sequential(cell, Shape{N}, SlowDraw{}), Interrupted);
        RandomEngine expect = seed_engine(29);
        int draws = h == Nothing ? 0 : h == Draws ? 2 : 1;  // the call's own, then the handler's
        for (int i = 0; i < draws; ++i) expect.draw_u64();
        EXPECT_TRUE(same_point(cell.shared.engine, expect));
    }
}

}  // namespace
