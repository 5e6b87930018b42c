#include "fft/fft.h"

#include <fftw3.h>
#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/lanes.h"
#include "core/storage.h"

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

// At most `max_count` values and `max_bytes` (as each value counts itself) in all; the
// least recently used go first. The caller holds a lock; values pushed out are handed
// back so that they can be destroyed after it is released.
template <class K, class V, class Hash = std::hash<K>>
class Lru {
    struct Entry {
        K key;
        V value;
        size_t bytes;
    };
    std::list<Entry> order_;  // most recent first
    std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;
    size_t bytes_ = 0, max_count_, max_bytes_;

public:
    Lru(size_t max_count, size_t max_bytes) : max_count_(max_count), max_bytes_(max_bytes) {}
    const V* find(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }
    // Keeps `value`, the newest, even alone past the bound.
    void put(const K& key, V value, size_t bytes, std::vector<V>& pushed_out) {
        if (auto it = index_.find(key); it != index_.end()) {
            bytes_ -= it->second->bytes;
            pushed_out.push_back(std::move(it->second->value));
            order_.erase(it->second);
            index_.erase(it);
        }
        order_.push_front(Entry{key, std::move(value), bytes});
        index_.emplace(key, order_.begin());
        bytes_ += bytes;
        while (order_.size() > 1 && (order_.size() > max_count_ || bytes_ > max_bytes_)) {
            Entry& last = order_.back();
            bytes_ -= last.bytes;
            pushed_out.push_back(std::move(last.value));
            index_.erase(last.key);
            order_.pop_back();
        }
    }
    size_t size() const { return order_.size(); }
    void clear(std::vector<V>& pushed_out) {
        for (Entry& e : order_) pushed_out.push_back(std::move(e.value));
        order_.clear();
        index_.clear();
        bytes_ = 0;
    }
};

// FFTW ends the process when one of its allocations fails. Before it plans a length, or
// runs a plan that allocates as it runs, the address space it may need is mapped and given
// back. Measured, for the lengths that reach FFTW (large prime factors go through the
// chirp below): planning takes at most 1.5 complex values per point besides the planner's
// own tables; running takes nothing more for lengths made of 2, 3, 5 and 7 (FFTW's own
// small transforms), and up to 0.6 complex values per point for other factors. A lock the
// caller holds (`held`) is let go while the kept storage goes back: a fork takes the storage
// lock before the planner lock, so no thread may wait for the first while it holds the second.
void check_room(size_t bytes, std::unique_lock<std::mutex>* held = nullptr) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        if (held) held->unlock();
        release_kept_storage();
        if (held) held->lock();
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
    }
    munmap(p, bytes);
}
size_t planning_bytes(size_t n) { return 24 * n + (size_t(1) << 20); }
size_t running_bytes(size_t n) { return 16 * n; }
// Below this many points a transform needs less than the planning check's margin.
constexpr size_t CHECK_RUNNING_FROM = 65536;

bool smooth(size_t n) {
    for (size_t f : {2, 3, 5, 7})
        while (n % f == 0) n /= f;
    return n == 1;
}

// FFTW's planner is not thread-safe: plans are made, looked up and destroyed under this
// lock. Executing a plan on new arrays is thread-safe, so every thread shares the plans;
// a call holds its plan while it transforms, and a plan pushed out of the cache meanwhile
// is destroyed when its last call is done. Planning is FFTW_ESTIMATE: a measured plan
// could pick another algorithm from run to run and change the last bits of a result.
std::mutex planner_mutex;

struct PlanHandle {
    fftw_plan plan;
    explicit PlanHandle(fftw_plan p) : plan(p) {}
    ~PlanHandle() {
        std::lock_guard<std::mutex> lock(planner_mutex);
        fftw_destroy_plan(plan);
    }
};
using Plan = std::shared_ptr<const PlanHandle>;

// A plan keeps twiddle factors and buffers of up to a few values per point: the cache is
// bounded by that estimate and by a count.
constexpr size_t PLAN_CACHE_COUNT = 256;
constexpr size_t PLAN_CACHE_BYTES = size_t(256) << 20;
size_t plan_bytes(size_t n) { return 64 * n + 4096; }

Lru<Key, Plan, KeyHash>& plan_cache() {
    static auto* cache = new Lru<Key, Plan, KeyHash>(PLAN_CACHE_COUNT, PLAN_CACHE_BYTES);  // lives as long as the process
    return *cache;
}

// The chirps of the lengths with a large prime factor (below), bounded by their bytes.
constexpr size_t CHIRP_CACHE_COUNT = 64;
constexpr size_t CHIRP_CACHE_BYTES = size_t(128) << 20;
struct Chirp;
std::mutex chirp_mutex;
Lru<size_t, std::shared_ptr<const Chirp>>& chirp_cache() {
    static auto* cache = new Lru<size_t, std::shared_ptr<const Chirp>>(CHIRP_CACHE_COUNT, CHIRP_CACHE_BYTES);
    return *cache;
}

// A child made by fork() may find a lock held by a thread it does not have: the fork waits
// until no thread plans, and the child starts with both locks free.
[[maybe_unused]] const int fork_handlers = pthread_atfork(
    [] {
        planner_mutex.lock();
        chirp_mutex.lock();
    },
    [] {
        chirp_mutex.unlock();
        planner_mutex.unlock();
    },
    [] {
        new (&chirp_mutex) std::mutex();
        new (&planner_mutex) std::mutex();
    });

Plan plan_for(Kind kind, size_t n, const double* in, double* out) {
    if (n > size_t(INT_MAX)) throw std::bad_alloc();  // FFTW's lengths are ints
    double* src = const_cast<double*>(in);              // input arrays are preserved
    Key key{kind, n, fftw_alignment_of(src), fftw_alignment_of(out)};
    std::vector<Plan> pushed_out;  // destroyed after the lock is released
    std::unique_lock<std::mutex> lock(planner_mutex);
    auto& cache = plan_cache();
    if (const Plan* p = cache.find(key)) return *p;
    check_room(planning_bytes(n), &lock);  // a plan another thread makes meanwhile is replaced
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
    Plan plan;
    try {
        plan = Plan(new PlanHandle(p));
    } catch (...) {
        fftw_destroy_plan(p);
        throw;
    }
    cache.put(key, plan, plan_bytes(n), pushed_out);
    return plan;
}

// A plan of n points for these arrays, with room for its transform.
Plan plan_to_run(Kind kind, size_t n, const double* in, double* out) {
    Plan p = plan_for(kind, n, in, out);
    if (n >= CHECK_RUNNING_FROM && !smooth(n)) check_room(running_bytes(n));
    return p;
}

// n pairs transformed where they lie by a plan of FFTW.
void fftw_in_place(double* z, size_t n, bool inverse) {
    Plan p = plan_to_run(inverse ? Kind::PairsBackwardInPlace : Kind::PairsForwardInPlace, n, z, z);
    if (inverse) fftw_execute_split_dft(p->plan, z + 1, z, z + 1, z);
    else fftw_execute_split_dft(p->plan, z, z + 1, z, z + 1);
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

std::shared_ptr<const Chirp> chirp_for(size_t n) {
    {
        std::lock_guard<std::mutex> lock(chirp_mutex);
        if (auto* c = chirp_cache().find(n)) return *c;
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
    size_t bytes = (c->w.size() + b.size()) * sizeof(double);
    std::shared_ptr<const Chirp> chirp = std::move(c);
    std::vector<std::shared_ptr<const Chirp>> pushed_out;  // freed after the lock is released
    std::lock_guard<std::mutex> lock(chirp_mutex);
    chirp_cache().put(n, chirp, bytes, pushed_out);
    return chirp;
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
    Plan p = plan_to_run(Kind::RealForward, n, x, out);
    fftw_execute_split_dft_r2c(p->plan, const_cast<double*>(x), out, out + 1);
}

}  // namespace

size_t cached_plan_count() {
    std::lock_guard<std::mutex> lock(planner_mutex);
    return plan_cache().size();
}

void clear_plan_cache() {
    std::vector<Plan> dropped;  // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(planner_mutex);
    plan_cache().clear(dropped);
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
        Plan p = plan_to_run(Kind::PairsBackward, m, x.data(), o);
        double* src = const_cast<double*>(x.data());
        fftw_execute_split_dft(p->plan, src + 1, src, o + 1, o);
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
