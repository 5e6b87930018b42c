// Selections and searches: slice normalisation, and the same bits on one thread as on
// many for every kernel that splits its positions over the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "core/compact.h"
#include "core/parallel.h"
#include "indexing/subscript.h"
#include "searching/nonzero.h"
#include "core/pool.h"

using namespace tvk;

namespace {

// Zeros in runs and at random, NaNs, -0.0 and small integers (usable as indices).
Array sparse(const Shape& shape, uint64_t seed) {
    Array a = Array::uninitialized(shape);
    // A xorshift state of zero would stay zero for good; the + 1 keeps seed 0 from starting there.
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    double* p = a.origin();
    for (size_t i = 0; i < a.size(); ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        double v = double(s % 5);
        // Blanks positions 40000 to 79999 of every 120000. The NaNs and negative zeros are set
        // afterwards, so a few still fall inside these runs.
        if ((i / 40000) % 3 == 1) v = 0.0;
        if (s % 101 == 0) v = NAN;
        if (s % 103 == 0) v = -0.0;
        p[i] = v;
    }
    return a;
}

// Compares as bit patterns because a NaN never equals itself and -0.0 equals 0.0 as doubles. The
// rank and shape are appended so that equal values in another shape still differ.
std::vector<std::vector<uint64_t>> words(const std::vector<Array>& arrays) {
    std::vector<std::vector<uint64_t>> out;
    for (const Array& a : arrays) {
        std::vector<uint64_t> w;
        for (double x : a.to_vector()) {
            uint64_t b;
            std::memcpy(&b, &x, sizeof b);
            w.push_back(b);
        }
        w.push_back(a.ndim());
        for (size_t d : a.shape()) w.push_back(d);
        out.push_back(std::move(w));
    }
    return out;
}

// Runs the work once on one thread and once on eight. The size check returns before the loop could
// index past the shorter list.
void expect_invariant(const char* what, const std::function<std::vector<Array>()>& work) {
    std::vector<std::vector<uint64_t>> one, many;
    tvk::with_threads(1, [&] { one = words(work()); });
    tvk::with_threads(8, [&] { many = words(work()); });
    ASSERT_EQ(one.size(), many.size()) << what;
    for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(one[i] == many[i]) << what << " result " << i;
}

std::vector<size_t> sizes() {
    size_t t = parallel_threshold(Cost::Cheap);
    // One below the parallel threshold, the threshold itself, and three whole compaction pieces
    // with a remainder of 17.
    return {t - 1, t, 3 * Compaction::piece + 17};
}

}  // namespace

TEST(Slices, FollowTheInterpreterRules) {
    struct Case {
        std::optional<int64_t> start, stop, step;
        std::vector<int64_t> positions;
    };
    // All over length 5. A start of 10 or -100 is clamped to the end or the beginning. A stop of
    // -6 becomes -1, just before the first position, so a backward slice still reaches 0. A step
    // of INT64_MAX must give position 0 alone, without overflowing on the way to a second.
    std::vector<Case> cases = {
        {{}, {}, -1, {4, 3, 2, 1, 0}}, {10, {}, {}, {}},       {-100, 2, {}, {0, 1}},
        {{}, {}, -2, {4, 2, 0}},       {2, 2, {}, {}},         {-1, -6, -1, {4, 3, 2, 1, 0}},
        {3, {}, -3, {3, 0}},           {{}, -7, -1, {4, 3, 2, 1, 0}}, {INT64_MIN, INT64_MAX, INT64_MAX, {0}},
    };
    for (const Case& c : cases) {
        NormalizedSlice s = normalize_slice(c.start, c.stop, c.step, 5);
        std::vector<int64_t> got;
        for (size_t j = 0; j < s.count(); ++j) got.push_back(s.at(j));
        EXPECT_EQ(got, c.positions);
    }
    EXPECT_THROW(normalize_slice(0, 5, 0, 5), Error);
    // INT64_MIN has no positive counterpart in 64 bits, so the count cannot come from simply
    // negating the step; just position 4 is selected.
    EXPECT_EQ(normalize_slice({}, {}, INT64_MIN, 5).count(), 1u);
}

TEST(Selections, SameBitsOnOneAndManyThreads) {
    for (size_t n : sizes()) {
        expect_invariant("selections", [n] {
            NdArray flat(sparse({n}, 1), sparse({n}, 2));
            // The transpose has 500 rows and is not row-major, so the selection reads its input
            // with strides.
            NdArray grid(sparse({n / 500 + 1, 500}, 3).transposed());
            std::vector<Array> out;
            std::vector<IndexItem> gather;
            gather.push_back(index_item_from_array(sparse({n}, 4), n));
            NdArray g = select_items(flat, flat.shape(), gather);
            out.push_back(std::move(g.data));
            out.push_back(std::move(*g.imag));
            std::vector<IndexItem> mixed;
            // Takes 499, 496 and so on down to 1, which is 167 rows, combined with a
            // two-dimensional index array on the other axis.
            mixed.push_back(IndexItem::of_slice(normalize_slice({}, {}, -3, 500)));
            mixed.push_back(index_item_from_array(sparse({7, n / 5000 + 1}, 5), n / 500 + 1));
            out.push_back(select_items(grid, grid.shape(), mixed).data);
            out.push_back(select_flat(flat, sparse({n}, 6)).data);
            // One mask is 5 longer than the values, the next a third of their length.
            out.push_back(masked_select(flat, NdArray(sparse({n + 5}, 7)), 1));
            out.push_back(masked_select(flat, NdArray(sparse({n / 3}, 8)), 3));
            return out;
        });
    }
}

TEST(Searches, SameBitsOnOneAndManyThreads) {
    for (size_t n : sizes()) {
        expect_invariant("searches", [n] {
            NdArray c(sparse({n / 300 + 1, 300}, 9));
            // x matches the condition's size while y has three elements more, so the two choices
            // differ in length.
            NdArray x(sparse({c.size()}, 10)), y(sparse({c.size() + 3}, 11));
            std::vector<Array> out = nonzero_arrays(c);
            out.push_back(where_choose(c, x, y));
            out.push_back(argwhere(c));
            out.push_back(flatnonzero(c));
            out.push_back(extract(c, x));
            // The count is wrapped as an array so that it goes through the same bit comparison as
            // the rest.
            out.push_back(Array::scalar(double(count_nonzero(c))));
            out.push_back(select_by_conditions({&c, &x}, {&x, &c}, 0.5));
            return out;
        });
    }
}
