// The axis drivers of core, run with rules of their own: every lane folded, scanned or
// searched in its own order, whatever the memory order of the input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/lanes.h"

using namespace tvk;

namespace {

// A fold that sees the order of its elements: acc * 10 + x, with the lane's number added
// at the end.
struct Digits {
    static constexpr size_t ways = 1;
    double start(size_t) const { return 0.0; }
    double step(double acc, double x, size_t) const { return acc * 10 + x; }
    double combine(const double* a) const { return a[0]; }
    double finish(double acc, size_t lane) const { return acc + 1000.0 * double(lane); }
};

// [[1, 2, 3], [4, 5, 6]] laid out column-major (the transpose of a row-major 3x2).
Array column_major() { return Array::from_vector({3, 2}, {1, 4, 2, 5, 3, 6}).transposed(); }

}  // namespace

TEST(Lanes, FoldAlongEachAxisInOrder) {
    for (const Array& x : {Array::from_vector({2, 3}, {1, 2, 3, 4, 5, 6}), column_major()}) {
        EXPECT_EQ(fold_along(x, 0, Digits{}).to_vector(), (std::vector<double>{14, 1025, 2036}));
        EXPECT_EQ(fold_along(x, 1, Digits{}, /*pool=*/true).to_vector(), (std::vector<double>{123, 1456}));
        EXPECT_EQ(fold_along(x, 1, Digits{}).shape(), (Shape{2}));
    }
    // Lanes of length zero fold to the rule's start; no lanes give an empty result.
    EXPECT_EQ(fold_along(Array::zeros({2, 0}), 1, Digits{}).to_vector(), (std::vector<double>{0, 1000}));
    EXPECT_EQ(fold_along(Array::zeros({0, 3}), 1, Digits{}).size(), 0u);
}

TEST(Lanes, ScanAlongEachAxisAndAll) {
    auto add = [](double a, double b) { return a + b; };
    for (const Array& x : {Array::from_vector({2, 3}, {1, 2, 3, 4, 5, 6}), column_major()}) {
        EXPECT_EQ(scan_along(x, 0, 0.0, add).to_vector(), (std::vector<double>{1, 2, 3, 5, 7, 9}));
        EXPECT_EQ(scan_along(x, 1, 0.0, add).to_vector(), (std::vector<double>{1, 3, 6, 4, 9, 15}));
        Array all = scan_all(x, 100.0, add);
        EXPECT_EQ(all.shape(), (Shape{6}));
        EXPECT_EQ(all.to_vector(), (std::vector<double>{101, 103, 106, 110, 115, 121}));
    }
}

TEST(Lanes, ArgExtremeSkipsNanAndKeepsTheRulesTies) {
    Array x = Array::from_vector({3, 3}, {NAN, 2, NAN, 5, 2, NAN, 1, 7, NAN});
    auto greater = [](double best, double v) { return v > best; };
    auto at_least = [](double best, double v) { return !(best > v); };
    EXPECT_EQ(arg_extreme_along(x, 0, greater).to_vector(), (std::vector<double>{1, 2, 0}));
    EXPECT_EQ(arg_extreme_along(x, 1, greater).to_vector(), (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(arg_extreme_along(x.transposed(), 1, greater).to_vector(), (std::vector<double>{1, 2, 0}));
    EXPECT_EQ(arg_extreme_all(x, greater), 7u);
    EXPECT_EQ(arg_extreme_all(Array::from_vector({4}, {NAN, 3, 3, NAN}), greater), 1u);
    EXPECT_EQ(arg_extreme_all(Array::from_vector({4}, {NAN, 3, 3, NAN}), at_least), 2u);
    EXPECT_EQ(arg_extreme_all(Array::from_vector({2}, {NAN, NAN}), greater), 0u);
}
