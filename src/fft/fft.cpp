#include "fft/fft.h"

#include <fftw3.h>

#include <climits>
#include <mutex>
#include <new>
#include <unordered_map>

#include "core/lanes.h"

namespace tvk::fft {

namespace {

// The transforms the functions need, each on FFTW's split-array interface so that the
// (k, 2) pair storage is read and written where it lies (real and imaginary parts one
// element apart, pairs two apart). FFTW's split transforms go forward; the backward
// one is the forward one with the real and imaginary parts exchanged.
enum class Kind : uint8_t {
    RealForward,          // n reals (step 1) -> n / 2 + 1 pairs (step 2)
    PairsBackward,        // n pairs -> n pairs, out of place
    PairsBackwardInPlace  // n pairs transformed where they lie
};

struct Key {
    Kind kind;
    size_t n;
    int in_align, out_align;  // FFTW's alignment classes of the arrays a plan was made for
    bool operator==(const Key&) const = default;
};
struct KeyHash {
    size_t operator()(const Key& k) const {
        return std::hash<size_t>()(k.n) ^ (size_t(k.kind) << 58) ^ (size_t(k.in_align) << 40) ^
               (size_t(k.out_align) << 48);
    }
};

// FFTW's planner is not thread-safe: plans are made (and looked up) under this lock.
// Executing a plan on new arrays is thread-safe, so every thread shares the plans.
// Planning is FFTW_ESTIMATE: a measured plan could pick another algorithm from run to run
// and change the last bits of a result.
std::mutex planner_mutex;
std::unordered_map<Key, fftw_plan, KeyHash>& plan_cache() {
    static auto* cache = new std::unordered_map<Key, fftw_plan, KeyHash>();  // plans live as long as the process
    return *cache;
}

fftw_plan plan_for(Kind kind, size_t n, const double* in, double* out) {
    if (n > size_t(INT_MAX)) throw std::bad_alloc();  // FFTW's lengths are ints
    double* src = const_cast<double*>(in);              // input arrays are preserved
    Key key{kind, n, fftw_alignment_of(src), fftw_alignment_of(out)};
    std::lock_guard<std::mutex> lock(planner_mutex);
    auto& cache = plan_cache();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    fftw_plan p = nullptr;
    fftw_iodim dim{int(n), 2, 2};
    switch (kind) {
        case Kind::RealForward:
            dim.is = 1;
            p = fftw_plan_guru_split_dft_r2c(1, &dim, 0, nullptr, src, out, out + 1,
                                             FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
            break;
        case Kind::PairsBackward:
            p = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, src + 1, src, out + 1, out,
                                         FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
            break;
        case Kind::PairsBackwardInPlace:
            p = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, out + 1, out, out + 1, out, FFTW_ESTIMATE);
            break;
    }
    if (!p) fault("FFTW made no plan for length " + std::to_string(n));
    cache.emplace(key, p);
    return p;
}

// The full spectrum of a real sequence from its first n / 2 + 1 values: X[n - j] = conj(X[j]).
void mirror_conjugates(double* pairs, size_t n) {
    for (size_t j = n / 2 + 1; j < n; ++j) {
        pairs[2 * j] = pairs[2 * (n - j)];
        pairs[2 * j + 1] = -pairs[2 * (n - j) + 1];
    }
}

// The forward transform of n reals into the first n / 2 + 1 rows of `out`.
void real_forward(const double* x, size_t n, double* out) {
    fftw_plan p = plan_for(Kind::RealForward, n, x, out);
    fftw_execute_split_dft_r2c(p, const_cast<double*>(x), out, out + 1);
}

}  // namespace

size_t cached_plan_count() {
    std::lock_guard<std::mutex> lock(planner_mutex);
    return plan_cache().size();
}

Array fft(const Array& a) {
    size_t n = a.size();
    Array out = Array::uninitialized(Shape{n, 2});
    if (n == 0) return out;
    RowMajor x(a);
    real_forward(x.data(), n, out.origin());
    mirror_conjugates(out.origin(), n);
    return out;
}

Array rfft(const Array& a) {
    size_t n = a.size();
    if (n == 0) return Array::uninitialized(Shape{0, 2});
    Array out = Array::uninitialized(Shape{n / 2 + 1, 2});
    RowMajor x(a);
    real_forward(x.data(), n, out.origin());
    return out;
}

Array ifft(const Array& a) {
    size_t m = a.size() / 2;  // a last value without a partner is ignored
    Array out = Array::uninitialized(Shape{m, 2});
    if (m == 0) return out;
    RowMajor x(a);
    double* o = out.origin();
    fftw_plan p = plan_for(Kind::PairsBackward, m, x.data(), o);
    double* src = const_cast<double*>(x.data());
    fftw_execute_split_dft(p, src + 1, src, o + 1, o);
    const double s = 1.0 / double(m);
    for (size_t i = 0; i < 2 * m; ++i) o[i] = o[i] * s;
    return out;
}

Array irfft(const Array& a, std::optional<uint64_t> n) {
    size_t m = a.size() / 2;
    if (m == 0) return Array::uninitialized(Shape{0});
    uint64_t N = n ? *n : (m == 1 ? 0 : 2 * uint64_t(m) - 2);
    if (N == 0) return Array::uninitialized(Shape{0});
    if (N > uint64_t(INT_MAX)) throw std::bad_alloc();
    RowMajor x(a);
    const double* X = x.data();
    Array z = Array::uninitialized(Shape{size_t(N), 2});
    double* Z = z.origin();
    for (size_t j = 0; j < N; ++j) {
        if (j < m) {
            Z[2 * j] = X[2 * j];
            Z[2 * j + 1] = X[2 * j + 1];
        } else if (N - j < m) {
            Z[2 * j] = X[2 * (N - j)];
            Z[2 * j + 1] = -X[2 * (N - j) + 1];
        } else {
            Z[2 * j] = 0.0;
            Z[2 * j + 1] = 0.0;
        }
    }
    fftw_plan p = plan_for(Kind::PairsBackwardInPlace, N, Z, Z);
    fftw_execute_split_dft(p, Z + 1, Z, Z + 1, Z);
    Array out = Array::uninitialized(Shape{size_t(N)});
    const double s = 1.0 / double(N);
    for (size_t j = 0; j < N; ++j) out.origin()[j] = Z[2 * j] * s;
    return out;
}

}  // namespace tvk::fft
