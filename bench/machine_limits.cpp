// Measures this machine's limits for the benchmark tables: a parallel copy and a
// parallel fill into freshly allocated storage (the library's own allocator, huge
// pages included), a single-threaded streaming read, and plain sequential loops over
// the C library's sin, exp and log (arguments 0.5 + (k mod 1000) / 1000). Prints one
// line per measurement: "<name> <elements> <median seconds>".
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int main(int argc, char** argv) {
    volatile double sink = 0;
    for (int i = 1; i < argc; ++i) {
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
        std::printf("parallel_copy %zu %.9f\nparallel_fill %zu %.9f\nstreaming_read %zu %.9f\n", n, copy, n, fill, n,
                    read);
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
    }
    return 0;
}
