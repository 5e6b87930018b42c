// Measures this machine's limits for the benchmark tables: a parallel copy and a
// parallel fill into freshly allocated storage (the library's own allocator, huge
// pages included), a single-threaded streaming read, two single-threaded loops that
// selections are measured against (a gather at random positions and a mask compaction
// keeping half the elements at random), plain sequential loops over the C library's
// sin, exp and log (arguments 0.5 + (k mod 1000) / 1000) and, up to a few million
// elements, a single-threaded comparison sort of random doubles. Prints one line per
// measurement: "<name> <elements> <median seconds>".
//
// An argument "<probe>:<n>" runs one of the reference computations instead:
//   dgemm:<n>       a direct call of the BLAS's dgemm (one thread: the BLAS starts none)
//                   on two n x n matrices, reported with n*n elements
//   radix2_fft:<n>  a textbook iterative radix-2 complex transform of the next power of
//                   two at or above n, reported with n elements
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "core/storage.h"

using tvk::Storage;

template <class F>
double median_seconds(int reps, F&& f) {
    std::vector<double> t;
    for (int r = 0; r < reps; ++r) {
        auto a = std::chrono::steady_clock::now();
        f();
        auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// In place, interleaved (re, im) pairs, length a power of two: bit reversal, then butterflies
// with twiddles from a per-stage root.
void radix2_fft(double* z, size_t n) {
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double ang = -2.0 * M_PI / double(len);
        double wr = std::cos(ang), wi = std::sin(ang);
        for (size_t i = 0; i < n; i += len) {
            double cr = 1.0, ci = 0.0;
            for (size_t k = 0; k < len / 2; ++k) {
                double* u = z + 2 * (i + k);
                double* v = z + 2 * (i + k + len / 2);
                double tr = v[0] * cr - v[1] * ci, ti = v[0] * ci + v[1] * cr;
                v[0] = u[0] - tr, v[1] = u[1] - ti;
                u[0] = u[0] + tr, u[1] = u[1] + ti;
                double nr = cr * wr - ci * wi;
                ci = cr * wi + ci * wr, cr = nr;
            }
        }
    }
}

int probe(const std::string& name, size_t n) {
    if (name == "dgemm") {
        std::vector<double> a(n * n), b(n * n), c(n * n);
        for (size_t k = 0; k < n * n; ++k) a[k] = std::sin(double(k)), b[k] = std::cos(double(k));
        double t = median_seconds(7, [&] {
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(n), int(n), int(n), 1.0, a.data(), int(n),
                        b.data(), int(n), 0.0, c.data(), int(n));
        });
        std::printf("dgemm %zu %.9f\n", n * n, t);
        return 0;
    }
    if (name == "radix2_fft") {
        size_t p = 1;
        while (p < n) p <<= 1;
        std::vector<double> z(2 * p);
        double t = median_seconds(7, [&] {
            for (size_t k = 0; k < p; ++k) z[2 * k] = std::sin(double(k)), z[2 * k + 1] = 0.0;
            radix2_fft(z.data(), p);
        });
        std::printf("radix2_fft %zu %.9f\n", n, t);
        return 0;
    }
    std::fprintf(stderr, "unknown probe %s\n", name.c_str());
    return 1;
}

int main(int argc, char** argv) {
    volatile double sink = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (size_t colon = arg.find(':'); colon != std::string::npos) {
            if (int rc = probe(arg.substr(0, colon), std::strtoull(arg.c_str() + colon + 1, nullptr, 10))) return rc;
            continue;
        }
        size_t n = std::strtoull(argv[i], nullptr, 10);
        int reps = n >= 1000000 ? 15 : 51;
        Storage src = Storage::uninitialized(n);
        for (size_t k = 0; k < n; ++k) src.data()[k] = double(k);
        constexpr size_t grain = 16384;
        double copy = median_seconds(reps, [&] {
            Storage dst = Storage::uninitialized(n);
            tvk::parallel_for(n, grain, [&](size_t b, size_t e) {
                std::memcpy(dst.data() + b, src.data() + b, (e - b) * sizeof(double));
            });
            sink = sink + (n ? dst.data()[n / 2] : 0);
        });
        double fill = median_seconds(reps, [&] {
            Storage dst = Storage::uninitialized(n);
            tvk::parallel_for(n, grain, [&](size_t b, size_t e) { std::fill(dst.data() + b, dst.data() + e, 1.5); });
            sink = sink + (n ? dst.data()[n / 2] : 0);
        });
        double read = median_seconds(reps, [&] {
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            const double* p = src.data();
            size_t k = 0;
            for (; k + 4 <= n; k += 4) {
                s0 += p[k];
                s1 += p[k + 1];
                s2 += p[k + 2];
                s3 += p[k + 3];
            }
            for (; k < n; ++k) s0 += p[k];
            sink = sink + s0 + s1 + s2 + s3;
        });
        std::vector<size_t> positions(n);
        std::vector<unsigned char> keep(n);
        uint64_t state = 88172645463325252ull;
        for (size_t k = 0; k < n; ++k) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            positions[k] = n ? state % n : 0;
            keep[k] = (state >> 32) & 1;
        }
        double gather = median_seconds(reps, [&] {
            Storage dst = Storage::uninitialized(n);
            for (size_t k = 0; k < n; ++k) dst.data()[k] = src.data()[positions[k]];
            sink = sink + (n ? dst.data()[n / 2] : 0);
        });
        double mask = median_seconds(reps, [&] {
            Storage dst = Storage::uninitialized(n);
            size_t m = 0;
            for (size_t k = 0; k < n; ++k)
                if (keep[k]) dst.data()[m++] = src.data()[k];
            sink = sink + (m ? dst.data()[m / 2] : 0);
        });
        std::printf("parallel_copy %zu %.9f\nparallel_fill %zu %.9f\nstreaming_read %zu %.9f\n", n, copy, n, fill, n,
                    read);
        std::printf("sequential_gather %zu %.9f\nsequential_mask %zu %.9f\n", n, gather, n, mask);
        Storage args = Storage::uninitialized(n), out = Storage::uninitialized(n);
        for (size_t k = 0; k < n; ++k) args.data()[k] = 0.5 + double(k % 1000) * 0.001;
        auto library_loop = [&](const char* name, double (*f)(double)) {
            double t = median_seconds(n >= 1000000 ? 5 : 21, [&] {
                const double* a = args.data();
                double* r = out.data();
                for (size_t k = 0; k < n; ++k) r[k] = f(a[k]);
                sink = sink + (n ? r[n / 2] : 0);
            });
            std::printf("sequential_%s %zu %.9f\n", name, n, t);
        };
        library_loop("sin", ::sin);
        library_loop("exp", ::exp);
        library_loop("log", ::log);
        if (n <= 4000000) {
            std::vector<double> data(n), work(n);
            uint64_t x = 88172645463325252ull;
            for (double& d : data) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                d = double(x >> 11) * 0x1.0p-53;
            }
            double sort = median_seconds(5, [&] {
                work = data;
                std::sort(work.begin(), work.end());
                sink = sink + (n ? work[n / 2] : 0);
            });
            std::printf("comparison_sort %zu %.9f\n", n, sort);
        }
    }
    return 0;
}
