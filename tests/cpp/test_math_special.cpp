#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "mathematics/binary_rules.h"
#include "mathematics/convolution.h"
#include "mathematics/special.h"
#include "core/pool.h"

using namespace tvk;

namespace {

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

std::vector<double> values(size_t n, uint64_t seed) {
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        v[i] = double(int64_t(seed >> 20) % 20001) / 97.0 - 100.0;
    }
    return v;
}

}  // namespace

// The single product where 2^n is a normal double must round exactly as scalbn does,
// also where the result is subnormal or overflows.
TEST(BinaryRules, LdexpIsScalbnForEveryExponent) {
    const double as[] = {1.0, -1.0, 3.0, 0.7, 1.0000000000000002, 1.9999999999999998, 2.2250738585072014e-308,
                         4.9e-324, 1e-310, 1.7976931348623157e308, -0.0, std::numeric_limits<double>::infinity()};
    for (double a : as) {
        for (int n = -2200; n <= 2200; ++n) {
            double got = Ldexp{}(a, double(n));
            ASSERT_TRUE(same_bits(got, std::scalbn(a, n))) << a << " " << n;
        }
    }
    EXPECT_TRUE(same_bits(Ldexp{}(1.0, 1e300), std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(same_bits(Ldexp{}(1.0, -1e300), 0.0));
    EXPECT_TRUE(same_bits(Ldexp{}(5.0, std::nan("")), 5.0));
}

// Away from NaN the rule agrees with the C library's nextafter.
TEST(BinaryRules, NextafterAgreesWithTheLibraryOnNumbers) {
    const double xs[] = {0.0, -0.0, 4.9e-324, -4.9e-324, 1.0, -1.0, 2.2250738585072014e-308, 1e-310,
                         1.7976931348623157e308, -1.7976931348623157e308, std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), 123.456};
    for (double a : xs)
        for (double b : xs) EXPECT_TRUE(same_bits(Nextafter{}(a, b), std::nextafter(a, b))) << a << " " << b;
}

TEST(Special, I0IsEvenAndSwitchesMethodsSmoothly) {
    for (double x : values(2000, 7)) EXPECT_TRUE(same_bits(i0_value(x), i0_value(-x)));
    // Where the forty-term series stops converging the asymptotic form takes over:
    // no jump between neighbouring arguments.
    double prev = i0_value(23.0);
    for (double x = 23.0 + 1.0 / 64; x <= 25.0; x += 1.0 / 64) {
        double cur = i0_value(x);
        EXPECT_GT(cur, prev);
        EXPECT_LT(cur / prev, std::exp(1.0 / 64) * (1 + 1e-12));
        prev = cur;
    }
}

// The pool splits the outputs into blocks; every block sums in the same order, so the
// bits do not depend on the number of threads, and equal a plain loop.
TEST(Convolution, SameBitsOnOneOrManyThreadsAsAPlainLoop) {
    std::vector<double> a = values(30011, 1), v = values(67, 2);
    std::vector<double> full(a.size() + v.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < v.size(); ++j) full[i + j] = (v[j] * a[i]) + full[i + j];
    for (const char* mode : {"full", "same", "valid"}) {
        Array one, many;
        tvk::with_threads(1, [&] { one = convolve_with_mode(a, v, mode); });
        tvk::with_threads(8, [&] { many = convolve_with_mode(a, v, mode); });
        std::vector<double> r1 = one.to_vector(), r8 = many.to_vector();
        ASSERT_EQ(r1.size(), r8.size());
        EXPECT_EQ(std::memcmp(r1.data(), r8.data(), r1.size() * sizeof(double)), 0) << mode;
        size_t start = std::string(mode) == "full" ? 0 : std::string(mode) == "same" ? (v.size() - 1) / 2 : v.size() - 1;
        EXPECT_EQ(std::memcmp(r1.data(), full.data() + start, r1.size() * sizeof(double)), 0) << mode;
    }
}
