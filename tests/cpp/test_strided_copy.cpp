/*
 * Builds arrays over strided storage and checks that copies keep the logical elements, whatever
 * the memory order, the gaps or the number of threads. The expected values come from walking the
 * view element by element, not from the copy routines under test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/copy.h"
#include "core/pool.h"

using namespace tvk;

namespace {

// Storage of `len` distinct values read through the given description.
Array described(const Shape& shape, const Strides& strides, size_t len, ptrdiff_t offset) {
    // Each value is its storage index plus 0.5, so an element read from the wrong place shows up
    // as a wrong value.
    Storage s = Storage::uninitialized(len);
    for (size_t i = 0; i < len; ++i) s.data()[i] = double(i) + 0.5;
    return Array(std::move(s), shape, strides, offset);
}

std::vector<double> logical(const View& v) {
    std::vector<double> out;
    for_each_element(v, [&](double x) { out.push_back(x); });
    return out;
}

struct Case {
    Shape shape;
    Strides strides;
    size_t len;
    ptrdiff_t offset;
};

// Column-major, reversed, with gaps, three axes with the fast axis in the middle, and
// sizes on both sides of the tiles and of the parallel threshold.
std::vector<Case> cases() {
    // Strides and offsets count elements, and each description must stay inside len. The reversed
    // case starts at 2999 and its last element lies at 2999 - 49 * 60 - 59 = 0; the one with gaps
    // ends at 599 * 1000 + 499 * 2 = 599998, below 600000.
    return {
        {{3, 4}, {1, 3}, 12, 0},
        {{40, 70}, {1, 40}, 2800, 0},
        {{700, 900}, {1, 700}, 630000, 0},
        {{50, 60}, {-60, -1}, 3000, 2999},
        {{30, 9, 20}, {20, 600, 1}, 5400, 0},
        {{64, 3, 64}, {1, 64 * 64, 64}, 64 * 64 * 3, 0},
        {{600, 500}, {1000, 2}, 600000, 0},
        {{1, 5, 1}, {7, 1, 3}, 5, 0},
    };
}

}  // namespace

TEST(CopyStrided, RowMajorAndOrderedCopiesHoldTheLogicalElements) {
    for (const Case& c : cases()) {
        Array a = described(c.shape, c.strides, c.len, c.offset);
        std::vector<double> expected = logical(a.view());
        Array r = copy_row_major(a.view());
        EXPECT_TRUE(r.is_row_major());
        EXPECT_EQ(r.to_vector(), expected);
        // The layout may differ from row-major here, so the logical elements are compared, not the
        // raw storage.
        Array o = copy_in_order_of(a.view(), a.strides());
        EXPECT_TRUE(o.is_dense());
        EXPECT_EQ(o.to_vector(), expected);
    }
}

TEST(CopyStrided, ResultsDoNotDependOnTheNumberOfThreads) {
    for (const Case& c : cases()) {
        Array a = described(c.shape, c.strides, c.len, c.offset);
        std::vector<double> one, many;
        tvk::with_threads(1, [&] { one = copy_row_major(a.view()).to_vector(); });
        tvk::with_threads(8, [&] { many = copy_row_major(a.view()).to_vector(); });
        EXPECT_EQ(one, many);
    }
}
