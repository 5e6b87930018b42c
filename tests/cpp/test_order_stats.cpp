// The median of a lane: NaN when the lane holds one, and the midpoint of two neighbours
// without overflow.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "statistics/order_stats.h"

using namespace tvk;

TEST(OrderStatistics, NanGivesNan) {
    for (size_t n : {5, 5000, 300000}) {
        std::vector<double> v(n, 1.0);
        v[n / 3] = NAN;
        EXPECT_TRUE(std::isnan(median_of(v.data(), n))) << n;
    }
}

TEST(OrderStatistics, MidpointDoesNotOverflow) {
    std::vector<double> v = {1e308, 1.5e308, -1.0};
    EXPECT_EQ(median_of(v.data() + 0, 2), 1.25e308);
    std::vector<double> w = {-INFINITY, INFINITY};
    EXPECT_TRUE(std::isnan(median_of(w.data(), 2)));
}
