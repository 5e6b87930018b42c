/*
 * Checks the array core: element counts, strides, broadcasting, walking rows and mapping a
 * function over elements. Most cases build a small array, change only its strides by transposing
 * or broadcasting, and compare the values in logical order with a list worked out by hand. The
 * last test stays at the limit of what strides can express, where an array holds no elements but
 * its shape can still be refused.
 */
#include <gtest/gtest.h>

#include "core/array.h"

using namespace tvk;

TEST(Array, CheckedSizeRejectsOverflow) {
    EXPECT_EQ(checked_size({2, 3}), 6u);
    EXPECT_EQ(checked_size({}), 1u);
    // A zero length makes the count 0 however large the other lengths are, so this is no overflow.
    EXPECT_EQ(checked_size({size_t(1) << 62, 0}), 0u);
    // The products here and on the next line are 2^64 and 2^80. Both wrap to 0 in 64 bits, so a
    // test of the wrapped product alone would take these shapes for empty ones.
    EXPECT_THROW(checked_size({size_t(1) << 62, 4}), ShapeError);
    EXPECT_THROW(checked_size({size_t(1) << 40, size_t(1) << 40}), ShapeError);
}

TEST(Array, TransposeKeepsStorageAndReadsLogically) {
    Array a = Array::from_vector({2, 3}, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(a.is_row_major());
    Array t = a.transposed();
    EXPECT_FALSE(t.is_row_major());
    EXPECT_TRUE(t.is_dense());
    // The transpose has shape [3, 2] over the unchanged storage 1 to 6, so each logical row takes
    // one element from each original row: 1 and 4, then 2 and 5, then 3 and 6.
    EXPECT_EQ(t.to_vector(), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    Array c = t.clone();  // keeps column-major order
    EXPECT_EQ(c.strides(), t.strides());
    EXPECT_EQ(t.to_row_major().strides(), (Strides{2, 1}));
}

TEST(Array, RowWalkerHandlesRangesAndBroadcast) {
    Array a = Array::from_vector({2, 3}, {1, 2, 3, 4, 5, 6});
    View row = Array::from_vector({3}, {10, 20, 30}).view();  // dangling storage is not read below
    Array b = Array::from_vector({3}, {10, 20, 30});
    View bv = b.view().broadcast_to({2, 3});
    std::vector<double> out;
    // Positions 2 up to but not including 5 cut across both rows of three. The first call gets one
    // element, 3 + 30 = 33, and the second gets two, 4 + 10 = 14 and 5 + 20 = 25.
    for_each_row<2>(a.shape(), {&a.strides(), &bv.strides}, std::array<const double*, 2>{a.origin(), bv.ptr}, 2, 5,
                    [&](auto p, size_t n, auto s) {
                        for (size_t i = 0; i < n; ++i) out.push_back(p[0][i * s[0]] + p[1][i * s[1]]);
                    });
    (void)row;
    EXPECT_EQ(out, (std::vector<double>{33, 14, 25}));
}

TEST(Array, BroadcastShapes) {
    Shape out;
    EXPECT_TRUE(broadcast_shapes({2, 1}, {3}, out));
    EXPECT_EQ(out, (Shape{2, 3}));
    // A length of 1 stretches to 0 as well, so the result is empty instead of having length 1.
    EXPECT_TRUE(broadcast_shapes({0}, {1}, out));
    EXPECT_EQ(out, (Shape{0}));
    EXPECT_FALSE(broadcast_shapes({2}, {3}, out));
}

#include "core/unary.h"

TEST(UnaryMap, KeepsDenseLayoutAndWalksOthersLogically) {
    Array a = Array::from_vector({2, 3}, {1, 2, 3, 4, 5, 6});
    Array t = a.transposed();
    Array r = map_unary(t, [](double x) { return -x; }, Cost::Cheap);
    EXPECT_EQ(r.strides(), t.strides());
    EXPECT_EQ(r.to_vector(), (std::vector<double>{-1, -4, -2, -5, -3, -6}));
    // A broadcast (non-dense) operand: row-major result, logical order, also in parallel pieces.
    const size_t rows = PARALLEL_FROM_TRANSCENDENTAL;
    // Step 0 along the first axis makes every row read the same three slots. They start
    // uninitialized, so the loop below must fill them before the map reads them.
    Array wide(Storage::uninitialized(3), {rows, 3}, {0, 1}, 0);
    for (size_t i = 0; i < 3; ++i) wide.origin()[i] = double(i + 1);
    Array m = map_unary(wide, [](double x) { return x * 2; }, Cost::Transcendental);
    EXPECT_TRUE(m.is_row_major());
    auto v = m.to_vector();
    for (size_t i = 0; i < 3 * rows; ++i) ASSERT_EQ(v[i], 2.0 * double(i % 3 + 1));
}

TEST(Array, EmptyArraysWithHugeLengthsAreSafe) {
    // The largest empty shapes whose row-major steps in bytes still fit.
    for (Shape fits : {Shape{0, (size_t(1) << 58) - 1, 4}, Shape{(size_t(1) << 60) - 1, 0}}) {
        // For the first shape, (2^58 - 1) * 4 elements of 8 bytes make 2^63 - 32, just inside a
        // signed 64-bit step. With 2^58 in the list further down it is exactly 2^63, one too many.
        Array a = Array::zeros(fits);
        EXPECT_EQ(a.size(), 0u);
        EXPECT_TRUE(a.is_row_major());
        EXPECT_TRUE(a.to_vector().empty());
    }
    // A zero length hides the product from the element count, not from the steps: every
    // way of making an array refuses it, also a storage handed over whole.
    for (Shape beyond : {Shape{0, size_t(1) << 58, 4}, Shape{size_t(1) << 60, 0}, Shape{0, SIZE_MAX}}) {
        EXPECT_EQ(checked_size(beyond), 0u);
        EXPECT_FALSE(shape_fits(beyond));
        EXPECT_THROW(Array::zeros(beyond), ShapeError);
        EXPECT_THROW(Array::uninitialized(beyond), ShapeError);
        EXPECT_THROW(Array(Storage(), beyond, row_major_strides(beyond), 0), ShapeError);
    }
}
