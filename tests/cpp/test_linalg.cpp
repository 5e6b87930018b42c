#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <random>

#include "fft/fft.h"
#include "linalg/products.h"

using namespace tvk;

namespace {

Array random_array(const Shape& shape, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(checked_size(shape));
    for (double& x : v) x = u(g);
    return Array::from_vector(shape, v);
}

bool same_bits(const Array& a, const Array& b) {
    std::vector<double> x = a.to_vector(), y = b.to_vector();
    return a.shape() == b.shape() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

template <class F>
auto in_arena(int threads, F&& f) {
    tbb::task_arena arena(threads);
    return arena.execute(f);
}

}  // namespace

// The vector sums and the matrix-vector products spread over the pool when large: the
// bits must not depend on how many threads took part.
TEST(Linalg, VectorSumsDoNotDependOnThreadCount) {
    // Sizes past the pool's threshold and below the storage's large-block size.
    Array v = random_array(Shape{300007}, 1), w = random_array(Shape{300007}, 2);
    double one = in_arena(1, [&] { return linalg::dot(v, w).to_vector()[0]; });
    double many = in_arena(8, [&] { return linalg::dot(v, w).to_vector()[0]; });
    EXPECT_EQ(std::memcmp(&one, &many, sizeof one), 0);
    Array m = random_array(Shape{400, 701}, 3), x = random_array(Shape{701}, 4), y = random_array(Shape{400}, 5);
    Array mt = m.transposed().to_row_major().transposed();  // the same matrix, column-major
    for (const Array* mm : {&m, &mt}) {
        EXPECT_TRUE(same_bits(in_arena(1, [&] { return linalg::dot(*mm, x); }),
                              in_arena(8, [&] { return linalg::dot(m, x); })));
        EXPECT_TRUE(same_bits(in_arena(1, [&] { return linalg::dot(y, *mm); }),
                              in_arena(8, [&] { return linalg::dot(y, m); })));
    }
}

// A transform of a length already planned reuses its plan.
TEST(Fft, PlansAreMadeOncePerLengthAndKind) {
    Array x = random_array(Shape{3000}, 6);
    Array first = fft::fft(x);
    size_t plans = fft::cached_plan_count();
    Array again = fft::fft(x);
    EXPECT_EQ(fft::cached_plan_count(), plans);
    EXPECT_TRUE(same_bits(first, again));
    fft::ifft(first);
    size_t with_inverse = fft::cached_plan_count();
    EXPECT_EQ(with_inverse, plans + 1);
    fft::ifft(first);
    EXPECT_EQ(fft::cached_plan_count(), with_inverse);
}
