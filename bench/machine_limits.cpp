// Measures this machine's limits for the benchmark tables: a parallel copy and a
// parallel fill into freshly allocated storage (the library's own allocator, huge
// pages included), a single-threaded streaming read, and two single-threaded loops
// that selections are measured against: a gather at random positions and a mask
// compaction (half the elements kept, at random). Prints one line per
// measurement: "<name> <elements> <median seconds>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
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
    }
    return 0;
}
