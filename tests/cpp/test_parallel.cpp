// The splits of core/parallel.h: fixed pieces cover the range once, in order, and depend
// on the size alone.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/parallel.h"

using namespace tvk;

TEST(Parallel, FixedPiecesCoverTheRangeOnce) {
    const size_t from = PARALLEL_FROM_CHEAP;
    struct Case {
        size_t n, least, count;
    };
    // Zero items, or one below the threshold, still make one piece. One item past the threshold
    // adds a piece, since the count rounds up. The last two cases reach the cap: with PIECES_MOST
    // * PIECE_LEAST * 3 + 5 items, pieces average just over three times the least size.
    for (Case c : {Case{0, PIECE_LEAST, 1}, Case{from - 1, PIECE_LEAST, 1}, Case{from, PIECE_LEAST, from / PIECE_LEAST},
                   Case{from + 1, PIECE_LEAST, from / PIECE_LEAST + 1}, Case{PIECES_MOST * PIECE_LEAST * 3 + 5, PIECE_LEAST, PIECES_MOST},
                   Case{from, 1, PIECES_MOST}}) {
        SCOPED_TRACE(c.n);
        Pieces p = split_pieces(c.n, Cost::Cheap, c.least);
        EXPECT_EQ(p.count, c.count);
        // Atomic, so that if two pieces overlapped on different threads the item would count 2
        // instead of racing.
        std::vector<std::atomic<int>> seen(c.n);
        std::vector<size_t> begins(p.count), ends(p.count);
        // Each piece writes only its own slot of the presized vectors, so these need no lock.
        p.run([&](size_t i, size_t b, size_t e) {
            begins[i] = b, ends[i] = e;
            for (size_t k = b; k < e; ++k) ++seen[k];
        });
        for (size_t k = 0; k < c.n; ++k) ASSERT_EQ(seen[k], 1) << k;
        for (size_t i = 0; i < p.count; ++i) {
            EXPECT_EQ(begins[i], i == 0 ? 0 : ends[i - 1]);
            // The last piece takes what remains and may be shorter than the least size.
            if (i + 1 < p.count) {
                EXPECT_GE(ends[i] - begins[i], c.least);
            }
        }
        if (p.count) {
            EXPECT_EQ(ends.back(), c.n);
        }
    }
    EXPECT_EQ(Pieces::whole(10).count, 1u);
    EXPECT_EQ(split_pieces(PARALLEL_FROM_TRANSCENDENTAL, Cost::Transcendental, 1024).count, PARALLEL_FROM_TRANSCENDENTAL / 1024);
}

namespace {
// Declares no cost, so cost_of must fall back to Cheap.
struct Plain {};
struct Costly {
    static constexpr Cost cost = Cost::Transcendental;
};
}  // namespace

TEST(Parallel, RulesDeclareTheirCost) {
    static_assert(cost_of<Plain>() == Cost::Cheap);
    static_assert(cost_of<Costly>() == Cost::Transcendental);
    // The threshold itself already goes parallel; one item fewer does not.
    EXPECT_TRUE(goes_parallel(PARALLEL_FROM_LAYOUT, Cost::Layout));
    EXPECT_FALSE(goes_parallel(PARALLEL_FROM_LAYOUT - 1, Cost::Layout));
}
