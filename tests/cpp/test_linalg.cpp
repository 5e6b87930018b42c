#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "core/double_double.h"
#include "core/parallel.h"
#include "core/storage.h"
#include "fft/fft.h"
#include "linalg/blas.h"
#include "core/exact.h"
#include "linalg/polynomial.h"
#include "linalg/products.h"
#include "core/scaled.h"
#include "core/pool.h"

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
    return tvk::with_threads(size_t(threads), f);
}

}  // namespace

// The one rounding of exact values: products, quotients and sums of doubles taken exactly and
// rounded once are what IEEE arithmetic gives, its gradual underflow and overflow included.
TEST(Exact, RoundsOnceAsIeeeArithmeticDoes) {
    using tvk::Exact;
    std::mt19937_64 g(81);
    auto draw = [&] {  // any finite double, subnormals and the top binade included
        double v;
        do v = std::bit_cast<double>(g());
        while (!std::isfinite(v));
        return g() % 4 == 0 ? std::ldexp(std::nextafter(1.0, 2.0) * (1 + int(g() % 3)), int(g() % 2080) - 1070) : v;
    };
    for (int i = 0; i < 20000; ++i) {
        const double x = draw(), y = draw();
        if (x == 0.0 || y == 0.0) continue;
        const int ex = tvk::lowest_bit(x), ey = tvk::lowest_bit(y), e = std::min(ex, ey);
        const Exact X(x, ex), Y(y, ey);
        ASSERT_EQ(tvk::nearest_double(X * Y, ex + ey), x * y) << x << " " << y;
        ASSERT_EQ(tvk::nearest_double(X, Y, ex - ey), x / y) << x << " " << y;
        const double sum = x + y;
        ASSERT_EQ(tvk::nearest_double(Exact(x, e) + Exact(y, e), e), sum == 0.0 ? 0.0 : sum) << x << " " << y;
    }
    // ties and the ends of the range, as integers times powers of two
    const Exact one(1.0, 0), three(3.0, 0);
    EXPECT_EQ(tvk::nearest_double(one.shifted(53) + one, 0), 0x1p53);                       // a tie, to even
    EXPECT_EQ(tvk::nearest_double(one.shifted(53) + three, 0), 0x1p53 + 4.0);               // a tie, to even
    EXPECT_EQ(tvk::nearest_double(one, -1075), 0.0);                                        // half the least subnormal
    EXPECT_EQ(tvk::nearest_double(three, -1076), 0x1p-1074);                                 // three quarters of it
    EXPECT_EQ(tvk::nearest_double(-(one.shifted(60) + one), -1135), -0x1p-1074);            // just past the half
    EXPECT_EQ(tvk::nearest_double(one.shifted(54) - one, -1076), 0x1p-1022);                 // to the least normal
    EXPECT_EQ(tvk::nearest_double(one.shifted(54) - three, -1076), 0x1p-1022 - 0x1p-1074);  // the largest subnormal
    EXPECT_EQ(tvk::nearest_double(one.shifted(54) - one, 970), INFINITY);                    // the tie past DBL_MAX
    EXPECT_EQ(tvk::nearest_double(one.shifted(55) - three - one - one, 969), DBL_MAX);
    // quotients just below and just above the midpoint under 1: 1/(1 + 2^-54 + 2^-100), 1/(1 + 2^-54 + 2^-120)
    EXPECT_EQ(tvk::nearest_double(one.shifted(100), one.shifted(100) + one.shifted(46) + one, 0), std::nextafter(1.0, 0.0));
    EXPECT_EQ(tvk::nearest_double(one.shifted(120), one.shifted(120) + one.shifted(66) + one, 0), 1.0);
}

// Operands beyond the size GMP serves from the stack are multiplied block by block; nothing
// the engine does at or below that size reaches GMP's own allocator.
namespace {
long gmp_allocations = 0;
void* counted_allocate(size_t n) { return ++gmp_allocations, std::malloc(n); }
void* counted_reallocate(void* p, size_t, size_t n) { return ++gmp_allocations, std::realloc(p, n); }
void counted_free(void* p, size_t) { std::free(p); }
}  // namespace

TEST(Exact, StaysOffGmpsAllocatorAndMultipliesLongOperandsInBlocks) {
    using tvk::Exact;
    void* (*allocate)(size_t);
    void* (*reallocate)(void*, size_t, size_t);
    void (*release)(void*, size_t);
    mp_get_memory_functions(&allocate, &reallocate, &release);
    mp_set_memory_functions(counted_allocate, counted_reallocate, counted_free);
    const Exact one(1.0, 0);
    std::mt19937_64 g(7);
    for (size_t limbs : {size_t(3), tvk::MAX_OPERAND_LIMBS / 2, tvk::MAX_OPERAND_LIMBS, 3 * tvk::MAX_OPERAND_LIMBS + 5}) {
        // sparse operands, whose product is the sum of the pairs' powers of two
        std::vector<int> a, b;
        for (int k = 0; k < 12; ++k) a.push_back(int(g() % (64 * limbs))), b.push_back(int(g() % (48 * limbs)));
        Exact x, y, expected;
        for (int i : a) x += one.shifted(i);
        for (int j : b) y += one.shifted(j);
        for (int i : a)
            for (int j : b) expected += one.shifted(i + j);
        EXPECT_EQ((x * y - expected).sign(), 0) << limbs;
        // above runs of zero limbs (an entry far above a matrix's lowest bit), and a square
        const int up = 64 * int(limbs) + 5;
        const Exact copy = x;
        EXPECT_EQ((x.shifted(up) * y.shifted(192) - expected.shifted(up + 192)).sign(), 0) << limbs;
        EXPECT_EQ((x * x - x * copy).sign(), 0) << limbs;
        if (limbs <= tvk::MAX_OPERAND_LIMBS / 2) {  // a dividend longer than its divisor, and the reverse
            EXPECT_EQ(tvk::nearest_double(x * y, y, -64 * int(limbs)), tvk::nearest_double(x, -64 * int(limbs)));
            EXPECT_EQ(tvk::nearest_double(y, x * y, 64 * int(limbs)), tvk::nearest_double(one, x, 64 * int(limbs)));
        }
    }
    // dense operands long enough for products of halves, balanced and not, against the sum of
    // the first's products with each limb of the second
    for (auto [xn, yn] : {std::pair<size_t, size_t>{2600, 2600}, {2600, 1301}, {2047, 3 * tvk::MAX_OPERAND_LIMBS + 1}, {1000, 900}}) {
        std::vector<uint64_t> xl(xn), yl(yn);
        for (auto& w : xl) w = g();
        for (auto& w : yl) w = g() | (g() % 3 == 0 ? ~uint64_t(0) : 0);  // runs of carries
        const Exact x(xl.data(), xn, false), y(yl.data(), yn, true);
        Exact expected;
        for (size_t j = 0; j < yn; ++j) expected += (x * Exact(&yl[j], 1, true)).shifted(int(64 * j));
        EXPECT_EQ((x * y - expected).sign(), 0) << xn << " " << yn;
        EXPECT_EQ((y * x - expected).sign(), 0) << xn << " " << yn;
        const Exact x_copy = x, y_copy = y;  // a square of one operand against the general product
        EXPECT_EQ((x * x - x * x_copy).sign(), 0) << xn;
        EXPECT_EQ((y * y - y * y_copy).sign(), 0) << yn;
    }
    mp_set_memory_functions(allocate, reallocate, release);
    EXPECT_EQ(gmp_allocations, 0);
}

// The exact cubic's terms of the discriminant and the pair test, in their fewer products, are the
// general formulas' values, on coefficients of every length (short, long with zero runs, of
// mixed signs).
TEST(Exact, CubicTermsInFewerProductsAreTheFormulas) {
    using tvk::Exact;
    std::mt19937_64 g(80);
    auto draw = [&] {
        Exact v;
        for (int k = int(g() % 3); k >= 0; --k) v += Exact(double(int64_t(g() >> 11)) * (g() % 2 ? 1 : -1), 0).shifted(int(g() % 2000));
        return v;
    };
    for (int i = 0; i < 300; ++i) {
        const Exact c[3] = {draw(), draw(), draw()};
        const auto fewer = tvk::linalg::cubic_terms(c);
        const auto general = tvk::linalg::cubic_terms<Exact>(c);
        EXPECT_EQ((fewer.D - general.D).sign(), 0) << i;
        EXPECT_EQ((fewer.E - general.E).sign(), 0) << i;
        EXPECT_EQ((fewer.square() - general.square()).sign(), 0) << i;
        EXPECT_EQ((fewer.four_cubed - general.four_cubed).sign(), 0) << i;
    }
}

// The vector sums and the matrix-vector products spread over the pool when large: the
// bits must not depend on how many threads took part.
// An infinity or NaN at any scale stays one: its exponent field is no exponent to rebuild it
// from. Every double, the top binade's too, reads into a value with an exponent of its own and
// back unchanged.
TEST(Linalg, ScalingKeepsInfinitiesNaNsAndTheTopBinade) {
    const double inf = INFINITY, nan = std::nan("");
    for (int k = -4000; k <= 4000; k += 7) {
        EXPECT_TRUE(std::isnan(scale_once(nan, k))) << k;
        EXPECT_EQ(scale_once(inf, k), inf) << k;
        EXPECT_EQ(scale_once(-inf, k), -inf) << k;
        EXPECT_TRUE(std::isnan(rounded_at_scale(DD{nan, 0.0}, k))) << k;
        EXPECT_TRUE(std::isnan(rounded_at_scale(DD{inf, nan}, k))) << k;
        EXPECT_EQ(rounded_at_scale(DD{-inf, 0.0}, k), -inf) << k;
    }
    for (double v : {0x1p1023, -0x1.8p1023, 1.7976931348623157e308, 0x1.fffffffffffffp1022, 5e-324, -0x1p-1022})
        EXPECT_EQ(tvk::rounded(tvk::scaled(v)), v) << v;
}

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

// Matrix products run as a fixed grid of pieces on the pool: the bits depend neither on the
// number of threads nor on the operands' memory orders, also where a piece at the grid's
// edge is small enough for the BLAS's small-matrix kernels (1040 x 16 x 1030).
TEST(Linalg, MatrixProductsDependOnNeitherThreadsNorMemoryOrder) {
    struct Case {
        size_t m, n, p;
    };
    auto column_major = [](const Array& x) { return x.transposed().to_row_major().transposed(); };
    for (Case c : {Case{37, 29, 41}, Case{300, 300, 300}, Case{517, 200, 333}, Case{1040, 16, 1030},
                   Case{70, 900, 1001}, Case{2, 3000, 2500}}) {
        Array a = random_array(Shape{c.m, c.n}, 7), b = random_array(Shape{c.n, c.p}, 8);
        Array at = column_major(a), bt = column_major(b);
        Array want = in_arena(8, [&] { return linalg::matrix_product(a.view(), b.view()); });
        for (const Array* aa : {&a, &at})
            for (const Array* bb : {&b, &bt}) {
                Array one = in_arena(1, [&] { return linalg::matrix_product(aa->view(), bb->view()); });
                Array many = in_arena(8, [&] { return linalg::matrix_product(aa->view(), bb->view()); });
                EXPECT_TRUE(same_bits(one, want) && same_bits(many, want))
                    << c.m << "x" << c.n << "x" << c.p << (aa == &a ? " a row-major" : " a column-major")
                    << (bb == &b ? ", b row-major" : ", b column-major");
            }
    }
}

// Products split into pieces run their BLAS calls side by side: no two calls may share the
// BLAS's work buffers (shared ones gave whole pieces of garbage now and then).
TEST(Linalg, ConcurrentPiecesKeepTheirOwnWorkBuffers) {
    Array a = random_array(Shape{64, 300}, 11), b = random_array(Shape{300, 4096}, 12);
    Array want = in_arena(1, [&] { return linalg::matrix_product(a.view(), b.view()); });
    size_t wrong = in_arena(8, [&] {
        size_t n = 0;
        for (int rep = 0; rep < 1000; ++rep) n += !same_bits(linalg::matrix_product(a.view(), b.view()), want);
        return n;
    });
    EXPECT_EQ(wrong, 0u);
}

// The grid of a product covers the result once, with inner edges on multiples of 64, at
// most GRID_PIECES pieces of at least the threshold's work on average (more only where
// GRID_PIECE_MOST asks for them), and spreads work that is large enough.
TEST(Linalg, ProductGridCoversTheResultOnBlockEdges) {
    struct Case {
        size_t rows, cols, depth;
    };
    for (Case c : {Case{300, 300, 300}, Case{1000, 1000, 1000}, Case{3000, 3000, 3000}, Case{1040, 1030, 16},
                   Case{2, 2500, 3000}, Case{100000, 64, 64}, Case{64, 64, 100000}, Case{129, 20000, 700},
                   Case{3000, 2900, 300000}}) {
        Grid g = split_grid(c.rows, c.cols, c.depth, Cost::MatrixProduct, 64);
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.depth << "x" << c.cols);
        double work = double(c.rows) * double(c.cols) * double(c.depth);
        EXPECT_EQ(g.row_step % 64 == 0 || g.row_pieces == 1, true);
        EXPECT_EQ(g.col_step % 64 == 0 || g.col_pieces == 1, true);
        EXPECT_LE(double(g.count()), std::max(double(GRID_PIECES), std::ceil(work / double(GRID_PIECE_MOST))));
        EXPECT_GE(work / double(g.count()), double(PARALLEL_FROM_MATRIX_PRODUCT));
        if (c.rows > 64 || c.cols > 64) {
            EXPECT_GE(g.count(), 2u);
        }
        std::vector<int> seen(c.rows * c.cols, 0);
        g.run([&](size_t r0, size_t r1, size_t c0, size_t c1) {
            for (size_t r = r0; r < r1; ++r)
                for (size_t k = c0; k < c1; ++k) seen[r * c.cols + k]++;
        });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; }));
    }
}

// The BLAS starts no threads of its own and runs the kernels OPENBLAS_CORETYPE names, or
// without it its widest ones where the CPU has them.
TEST(Linalg, SerialBlasWithTheWidestKernels) {
    EXPECT_FALSE(linalg::blas_is_threaded());
    const char* named = std::getenv("OPENBLAS_CORETYPE");
    __builtin_cpu_init();
    if (named && *named) {
        EXPECT_STRCASEEQ(linalg::blas_kernel(), named);
    } else if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl")) {
        EXPECT_STREQ(linalg::blas_kernel(), "SkylakeX");
    }
}

// A transform of a length already planned reuses its plan. The cache is shared by the
// whole process: the count starts from an empty one.
TEST(Fft, PlansAreMadeOncePerLengthAndKind) {
    fft::clear_plan_cache();
    Array x = random_array(Shape{3000}, 6);
    Array first = fft::fft(x);
    size_t plans = fft::cached_plan_count();
    EXPECT_EQ(plans, size_t(1));
    Array again = fft::fft(x);
    EXPECT_EQ(fft::cached_plan_count(), plans);
    EXPECT_TRUE(same_bits(first, again));
    fft::ifft(first);
    size_t with_inverse = fft::cached_plan_count();
    EXPECT_EQ(with_inverse, plans + 1);
    fft::ifft(first);
    EXPECT_EQ(fft::cached_plan_count(), with_inverse);
}

// The plan cache keeps the most recently used plans within its bound; a length pushed out
// is planned again, with the same bits.
TEST(Fft, PlanCacheIsBounded) {
    Array x = random_array(Shape{3000}, 9);
    Array first = fft::fft(x);
    for (size_t n = 2; n < 700; ++n) fft::fft(random_array(Shape{n}, unsigned(n)));
    EXPECT_LE(fft::cached_plan_count(), size_t(256));
    EXPECT_TRUE(same_bits(fft::fft(x), first));
}

// A planning thread that runs short of room gives the kept storage back; a fork meanwhile
// takes both the storage lock and the planner lock, and must not wait for that thread while
// it waits for the fork. In a child (its address space is limited, and a regression hangs
// it): one thread keeps planning a length whose room check fails, another keeps forking.
TEST(Fft, AForkWhilePlanningRunsShortOfRoomEnds) {
#ifdef __SANITIZE_ADDRESS__
    // Each grandchild runs the fork handlers, which allocate, while the planner may hold the
    // lock of the sanitizer's allocator, which nothing hands over across a fork: it would wait
    // for good. The plain build's allocator is made safe across fork.
    GTEST_SKIP() << "a fork while another thread allocates can hang under the sanitizer";
#endif
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
        signal(SIGALRM, SIG_DFL);
        alarm(60);
        // Planning it needs room for 24 bytes per point (one call of FFTW: below the long length).
        constexpr size_t n = fft::LONG_TRANSFORM_FROM * 3 / 4;
        release_kept_storage();
        Array x = Array::zeros(Shape{n});
        std::atomic<bool> ready{false}, go{false}, stop{false};
        std::atomic<int> refused{0};
        std::thread planner([&] {
            fft::fft(Array::zeros(Shape{8}));  // the thread's first allocations, before the limit
            ready = true;
            while (!go) std::this_thread::yield();
            while (!stop) {
                try {
                    fft::fft(x);
                } catch (const std::bad_alloc&) {
                    ++refused;
                }
            }
        });
        while (!ready) std::this_thread::yield();
        // Room for the result (16 bytes per point) and a little more, not for the planning.
        size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + 16 * n + (size_t(32) << 20);
        setrlimit(RLIMIT_AS, &limit);
        go = true;
        while (refused == 0) std::this_thread::yield();
        for (int k = 0; k < 200; ++k) {
            alarm(60);  // a hang is one fork that does not end; the whole loop may take long on a busy machine
            pid_t grandchild = fork();
            if (grandchild == 0) _exit(0);
            if (grandchild > 0) waitpid(grandchild, nullptr, 0);
        }
        stop = true;
        planner.join();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM ? "the fork hung" : "the child failed");
}
