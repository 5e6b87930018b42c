/*
 * Checks the memory layout of the creation kernels' results, the element counts accepted for a
 * shape, and the grids built from strided views.
 */
#include <gtest/gtest.h>

#include "creation/creation.h"

using namespace tvk;

// Results of every creation kernel are row-major, including the ones with empty axes.
TEST(Creation, ResultsAreRowMajor) {
    for (const Array& a : {filled_array({3, 0, 2}, 1.0), filled_array({4, 5}, 0.0), eye(3, 5, 1),
                           arange(0, 7, 2), linspace_values(4, false, 0, 1)}) {
        EXPECT_EQ(a.strides(), row_major_strides(a.shape()));
        EXPECT_TRUE(a.is_row_major());
    }
}

TEST(Creation, SizeCountsEmptyAxesAsOne) {
    EXPECT_EQ(creation_size({}), 1u);
    EXPECT_EQ(creation_size({2, 0, 3}), 0u);
    // 2^59 doubles take 2^62 bytes and pass; 2^60 would take 2^63, one more than a signed 64-bit
    // count holds.
    EXPECT_EQ(creation_size({size_t(1) << 59}), size_t(1) << 59);
    EXPECT_EQ(creation_size({size_t(1) << 58, 0}), 0u);
    EXPECT_THROW(creation_size({size_t(1) << 60}), ShapeError);
    // A zero axis does not excuse the others: counted as one, it leaves 2^63 elements, refused in
    // either order.
    EXPECT_THROW(creation_size({0, size_t(1) << 63}), ShapeError);
    EXPECT_THROW(creation_size({size_t(1) << 63, 0}), ShapeError);
    EXPECT_THROW(creation_size({size_t(1) << 32, size_t(1) << 32}), ShapeError);
}

// Inputs of any stride, a reversed one included, give grids of their logical values.
TEST(Creation, MeshgridReadsStridedInputs) {
    Array x = Array::from_vector({3}, {1, 2, 3});
    Array y = Array::from_vector({2}, {4, 5});
    // Starts at the last element and steps back, so it reads 3, 2, 1.
    View reversed{x.origin() + 2, {3}, {-1}};
    std::vector<Array> g = meshgrid({reversed, y.view()}, false);
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].shape(), (Shape{2, 3}));
    EXPECT_EQ(g[0].to_vector(), (std::vector<double>{3, 2, 1, 3, 2, 1}));
    EXPECT_EQ(g[1].to_vector(), (std::vector<double>{4, 4, 4, 5, 5, 5}));
    View every_other{x.origin(), {2}, {2}};
    // With true the first input runs down the first axis, so its values repeat along a row.
    g = meshgrid({every_other, y.view()}, true);
    EXPECT_EQ(g[0].to_vector(), (std::vector<double>{1, 1, 3, 3}));
    EXPECT_EQ(g[1].to_vector(), (std::vector<double>{4, 5, 4, 5}));
}
