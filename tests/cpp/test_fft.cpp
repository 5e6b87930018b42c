// Fourier transforms: below the long length, the bits of one call of FFTW; from it, the
// same bits on any number of threads and the accuracy of one call of FFTW.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "core/pool.h"
#include "fft/fft.h"

using namespace tvk;

namespace {

Array normal_values(size_t n, unsigned seed) {
    std::mt19937_64 g(seed);
    std::normal_distribution<double> d;
    Array a = Array::uninitialized(Shape{n});
    for (size_t i = 0; i < n; ++i) a.origin()[i] = d(g);
    return a;
}

bool same_bits(const Array& a, const Array& b) {
    return a.shape() == b.shape() && std::memcmp(a.origin(), b.origin(), a.size() * sizeof(double)) == 0;
}

// The plain path: one call of FFTW on the pair storage, planned as the library plans.
constexpr unsigned PLAN = FFTW_ESTIMATE;

Array one_call_fft(const Array& x, bool full) {
    size_t n = x.size();
    Array out = Array::uninitialized(Shape{full ? n : n / 2 + 1, 2});
    double* in = const_cast<double*>(x.origin());
    double* o = out.origin();
    fftw_iodim dim{int(n), 1, 2};
    fftw_plan p = fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, in, o, o + 1, PLAN | FFTW_PRESERVE_INPUT);
    fftw_execute(p);
    fftw_destroy_plan(p);
    if (full)
        for (size_t j = n / 2 + 1; j < n; ++j) o[2 * j] = o[2 * (n - j)], o[2 * j + 1] = -o[2 * (n - j) + 1];
    return out;
}

Array one_call_ifft(const Array& z) {
    size_t m = z.size() / 2;
    Array out = Array::uninitialized(Shape{m, 2});
    double* in = const_cast<double*>(z.origin());
    double* o = out.origin();
    fftw_iodim dim{int(m), 2, 2};
    fftw_plan p = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, in + 1, in, o + 1, o, PLAN | FFTW_PRESERVE_INPUT);
    fftw_execute(p);
    fftw_destroy_plan(p);
    for (size_t i = 0; i < 2 * m; ++i) o[i] = o[i] * (1.0 / double(m));
    return out;
}

Array one_call_irfft(const Array& half, size_t n) {
    size_t m = half.size() / 2;
    const double* X = half.origin();
    Array z = Array::uninitialized(Shape{n, 2});
    double* Z = z.origin();
    for (size_t j = 0; j < n; ++j) {
        bool low = j < m, high = !low && n - j < m;
        Z[2 * j] = low ? X[2 * j] : high ? X[2 * (n - j)] : 0.0;
        Z[2 * j + 1] = low ? X[2 * j + 1] : high ? -X[2 * (n - j) + 1] : 0.0;
    }
    fftw_iodim dim{int(n), 2, 2};
    fftw_plan p = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, Z + 1, Z, Z + 1, Z, PLAN);
    fftw_execute(p);
    fftw_destroy_plan(p);
    Array out = Array::uninitialized(Shape{n});
    for (size_t j = 0; j < n; ++j) out.origin()[j] = Z[2 * j] * (1.0 / double(n));
    return out;
}

// || a - b || / || b || of two (n, 2) arrays, in units of the double's epsilon.
double relative_difference(const Array& a, const Array& b) {
    long double num = 0, den = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        long double d = (long double)a.origin()[i] - b.origin()[i];
        num += d * d;
        den += (long double)b.origin()[i] * b.origin()[i];
    }
    return double(std::sqrt(num / den)) / 0x1p-52;
}

}  // namespace

// Lengths below the long length keep the bits of one call of FFTW: small ones, lengths
// with a factor of up to 127, and the longest ones just below it.
TEST(Fft, BelowTheLongLengthOneCallOfFftw) {
    const size_t L = fft::LONG_TRANSFORM_FROM;  // L - 2 = 2·3·5²·11·31·41
    for (size_t n : {size_t(1), size_t(2), size_t(5), size_t(16), size_t(127), size_t(1000), size_t(65536),
                     size_t(127 * 128 * 7), size_t(1) << 20, size_t(1594323), size_t(2048383), L - 2}) {
        ASSERT_LT(n, L);
        SCOPED_TRACE("n = " + std::to_string(n));
        Array x = normal_values(n, unsigned(n));
        Array z = normal_values(2 * n, unsigned(n) + 1);
        EXPECT_TRUE(same_bits(fft::fft(x), one_call_fft(x, true)));
        Array half = fft::rfft(x);
        EXPECT_TRUE(same_bits(half, one_call_fft(x, false)));
        EXPECT_TRUE(same_bits(fft::ifft(z), one_call_ifft(z)));
        EXPECT_TRUE(same_bits(fft::irfft(half, n), one_call_irfft(half, n)));
    }
}

// From the long length: the same bits on one thread as on many. Powers of two, an odd
// length (its rows lie at every alignment), one with a factor 127, and a length with a
// large prime factor whose convolution is long.
TEST(Fft, LongTransformsAreTheSameOnAnyNumberOfThreads) {
    const size_t L = fft::LONG_TRANSFORM_FROM;
    for (size_t n : {L, 4 * L, size_t(4782969), size_t(127) << 15, size_t(1048583)}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        Array x = normal_values(n, unsigned(n));
        Array z = normal_values(2 * n, unsigned(n) + 1);
        auto all = [&] {
            std::vector<Array> results;
            results.push_back(fft::fft(x));
            results.push_back(fft::rfft(x));
            results.push_back(fft::ifft(z));
            results.push_back(fft::irfft(results[1], n));
            return results;
        };
        std::vector<Array> one = with_threads(1, all), many = with_threads(8, all);
        for (size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_bits(one[i], many[i])) << "result " << i;
    }
}

// From the long length, a transform is as accurate as one call of FFTW (whose own error
// is about 3 epsilons rms here): the two differ by a few epsilons of the result's norm.
TEST(Fft, LongTransformsAgreeWithOneCallOfFftw) {
    const size_t L = fft::LONG_TRANSFORM_FROM;
    for (size_t n : {L, 2 * L, size_t(4782969), size_t(127) << 15}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        Array x = normal_values(n, unsigned(n) + 2);
        Array z = normal_values(2 * n, unsigned(n) + 3);
        EXPECT_LT(relative_difference(fft::fft(x), one_call_fft(x, true)), 8.0);
        EXPECT_LT(relative_difference(fft::rfft(x), one_call_fft(x, false)), 8.0);
        EXPECT_LT(relative_difference(fft::ifft(z), one_call_ifft(z)), 8.0);
    }
}
