#include "fft/fft.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>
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
    PairsBackwardInPlace, // n pairs transformed where they lie
    PairsForwardInPlace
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
        case Kind::PairsForwardInPlace:
            p = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, out, out + 1, out, out + 1, FFTW_ESTIMATE);
            break;
    }
    if (!p) fault("FFTW made no plan for length " + std::to_string(n));
    cache.emplace(key, p);
    return p;
}

// n pairs transformed where they lie by a plan of FFTW.
void fftw_in_place(double* z, size_t n, bool inverse) {
    fftw_plan p = plan_for(inverse ? Kind::PairsBackwardInPlace : Kind::PairsForwardInPlace, n, z, z);
    if (inverse) fftw_execute_split_dft(p, z + 1, z, z + 1, z);
    else fftw_execute_split_dft(p, z, z + 1, z, z + 1);
}

// ---- lengths with a large prime factor -----------------------------------------------
// FFTW's estimated plans for such lengths (a prime near a million, say) cost many times a
// power of two of the same size. They go through Bluestein's identity instead:
// 2jk = j² + k² - (k - j)² turns the transform into a convolution with the chirp
// w_j = exp(-πi j²/n), computed with FFTW at a length M >= 2n - 1 with small factors only.

size_t largest_prime_factor(size_t n) {
    size_t largest = 1;
    for (size_t d = 2; d * d <= n; d += (d == 2 ? 1 : 2))
        while (n % d == 0) largest = d, n /= d;
    return n > 1 ? std::max(largest, n) : largest;
}

bool needs_chirp(size_t n) { return n >= 1024 && largest_prime_factor(n) > 127; }

size_t smooth_length_at_least(size_t n) {  // the least 2^a 3^b 5^c 7^d >= n
    size_t best = SIZE_MAX;
    for (size_t p7 = 1; p7 < SIZE_MAX / 7; p7 *= 7) {
        for (size_t p5 = p7; p5 < SIZE_MAX / 5; p5 *= 5) {
            for (size_t p3 = p5; p3 < SIZE_MAX / 3; p3 *= 3) {
                size_t v = p3;
                while (v < n) v *= 2;
                best = std::min(best, v);
                if (p3 >= n) break;
            }
            if (p5 >= n) break;
        }
        if (p7 >= n) break;
    }
    return best;
}

struct Chirp {
    size_t n = 0, M = 0;
    std::vector<double> w;         // n pairs: exp(-πi j²/n)
    std::vector<double> spectrum;  // M pairs: the transform of the conjugate chirp, times 1/M
};

std::mutex chirp_mutex;
std::unordered_map<size_t, std::shared_ptr<const Chirp>>& chirp_cache() {
    static auto* cache = new std::unordered_map<size_t, std::shared_ptr<const Chirp>>();
    return *cache;
}

std::shared_ptr<const Chirp> chirp_for(size_t n) {
    {
        std::lock_guard<std::mutex> lock(chirp_mutex);
        if (auto it = chirp_cache().find(n); it != chirp_cache().end()) return it->second;
    }
    auto c = std::make_shared<Chirp>();
    c->n = n;
    c->M = smooth_length_at_least(2 * n - 1);
    c->w.resize(2 * n);
    const uint64_t two_n = 2 * uint64_t(n);
    for (size_t j = 0; j < n; ++j) {
        // j² taken modulo 2n keeps the angle small and exact before the one rounding.
        uint64_t q = uint64_t((__uint128_t(j) * j) % two_n);
        double angle = M_PI * double(q) / double(n);
        c->w[2 * j] = std::cos(angle);
        c->w[2 * j + 1] = -std::sin(angle);
    }
    std::vector<double>& b = c->spectrum;
    b.assign(2 * c->M, 0.0);
    for (size_t j = 0; j < n; ++j) {
        double re = c->w[2 * j], im = -c->w[2 * j + 1];
        b[2 * j] = re, b[2 * j + 1] = im;
        if (j > 0) b[2 * (c->M - j)] = re, b[2 * (c->M - j) + 1] = im;
    }
    fftw_in_place(b.data(), c->M, false);
    const double s = 1.0 / double(c->M);
    for (double& v : b) v = v * s;
    std::lock_guard<std::mutex> lock(chirp_mutex);
    return chirp_cache().emplace(n, std::move(c)).first->second;
}

// The forward transform of n pairs through the chirp convolution.
void chirp_forward(double* z, size_t n) {
    std::shared_ptr<const Chirp> c = chirp_for(n);
    const double* w = c->w.data();
    const double* B = c->spectrum.data();
    const size_t M = c->M;
    Array work = Array::zeros(Shape{M, 2});
    double* a = work.origin();
    for (size_t j = 0; j < n; ++j) {
        double zr = z[2 * j], zi = z[2 * j + 1], wr = w[2 * j], wi = w[2 * j + 1];
        a[2 * j] = zr * wr - zi * wi;
        a[2 * j + 1] = zr * wi + zi * wr;
    }
    fftw_in_place(a, M, false);
    for (size_t k = 0; k < M; ++k) {
        double ar = a[2 * k], ai = a[2 * k + 1], br = B[2 * k], bi = B[2 * k + 1];
        a[2 * k] = ar * br - ai * bi;
        a[2 * k + 1] = ar * bi + ai * br;
    }
    fftw_in_place(a, M, true);
    for (size_t k = 0; k < n; ++k) {
        double ar = a[2 * k], ai = a[2 * k + 1], wr = w[2 * k], wi = w[2 * k + 1];
        z[2 * k] = ar * wr - ai * wi;
        z[2 * k + 1] = ar * wi + ai * wr;
    }
}

// n pairs transformed where they lie, forward or inverse (unscaled), for any length.
void transform_in_place(double* z, size_t n, bool inverse) {
    if (!needs_chirp(n)) return fftw_in_place(z, n, inverse);
    // The inverse transform is the forward one of the conjugates, conjugated.
    if (inverse)
        for (size_t j = 0; j < n; ++j) z[2 * j + 1] = -z[2 * j + 1];
    chirp_forward(z, n);
    if (inverse)
        for (size_t j = 0; j < n; ++j) z[2 * j + 1] = -z[2 * j + 1];
}

// The full spectrum of a real sequence from its first n / 2 + 1 values: X[n - j] = conj(X[j]).
void mirror_conjugates(double* pairs, size_t n) {
    for (size_t j = n / 2 + 1; j < n; ++j) {
        pairs[2 * j] = pairs[2 * (n - j)];
        pairs[2 * j + 1] = -pairs[2 * (n - j) + 1];
    }
}

// The forward transform of n reals into the first n / 2 + 1 rows of `out`, which has room
// for n rows.
void real_forward(const double* x, size_t n, double* out) {
    if (needs_chirp(n)) {
        for (size_t j = 0; j < n; ++j) out[2 * j] = x[j], out[2 * j + 1] = 0.0;
        chirp_forward(out, n);
        return;
    }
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
    if (!needs_chirp(n)) mirror_conjugates(out.origin(), n);
    return out;
}

Array rfft(const Array& a) {
    size_t n = a.size();
    if (n == 0) return Array::uninitialized(Shape{0, 2});
    RowMajor x(a);
    if (needs_chirp(n)) {  // the whole spectrum is computed; its first half kept
        Array full = Array::uninitialized(Shape{n, 2});
        real_forward(x.data(), n, full.origin());
        std::vector<double> half(full.origin(), full.origin() + 2 * (n / 2 + 1));
        return Array::from_vector(Shape{n / 2 + 1, 2}, half);
    }
    Array out = Array::uninitialized(Shape{n / 2 + 1, 2});
    real_forward(x.data(), n, out.origin());
    return out;
}

Array ifft(const Array& a) {
    size_t m = a.size() / 2;  // a last value without a partner is ignored
    Array out = Array::uninitialized(Shape{m, 2});
    if (m == 0) return out;
    RowMajor x(a);
    double* o = out.origin();
    if (needs_chirp(m)) {
        std::copy(x.data(), x.data() + 2 * m, o);
        transform_in_place(o, m, true);
    } else {
        fftw_plan p = plan_for(Kind::PairsBackward, m, x.data(), o);
        double* src = const_cast<double*>(x.data());
        fftw_execute_split_dft(p, src + 1, src, o + 1, o);
    }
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
    transform_in_place(Z, N, true);
    Array out = Array::uninitialized(Shape{size_t(N)});
    const double s = 1.0 / double(N);
    for (size_t j = 0; j < N; ++j) out.origin()[j] = Z[2 * j] * s;
    return out;
}

}  // namespace tvk::fft
