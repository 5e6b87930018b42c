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

#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/parallel.h"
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
template <class Held = NoLockHeld>
void check_room(size_t bytes, Held&& held = Held{}) {
    void* p = retry_after_release(
        [&] { return mapped_or_null(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)); },
        LockWait::Always, held);
    if (!p) throw std::bad_alloc();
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
    check_room(planning_bytes(n), lock);  // a plan another thread makes meanwhile is replaced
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

// ---- long transforms -----------------------------------------------------------------
// One call of FFTW runs on one thread and cannot be interrupted. From LONG_TRANSFORM_FROM
// points a transform of n = n1·n2 points is made of FFTW's transforms of n1 and of n2
// points (with j = n2·j1 + j2 and k = k1 + n1·k2):
//   X[k1 + n1·k2] = Σ_j2 ω_n2^(j2·k2) · ω_n^(j2·k1) · Σ_j1 x[n2·j1 + j2] · ω_n1^(j1·k1)
// in two passes of pool pieces: the n2 columns, each gathered into a scratch, transformed
// and multiplied by its twiddle factors ω_n^(j2·k1), into a work array of n1 rows of n2;
// then its rows, each transformed where it lies, written out transposed (natural order).
// The cut depends on n alone, so the bits do not depend on the number of threads.
//
// The inverse is the forward transform of the pairs with their parts exchanged (then
// exchanged back): the passes read and write parts at offsets `o` and `1 - o`.

constexpr size_t COLUMNS_PER_PIECE = 8;
constexpr size_t ROWS_PER_PIECE = 8;

// n = n1·n2 with n1 <= n2, n1 the largest divisor of n not above its square root.
std::pair<size_t, size_t> balanced_factors(size_t n) {
    size_t n1 = size_t(std::sqrt(double(n)));
    while (n1 * n1 > n) --n1;
    while ((n1 + 1) * (n1 + 1) <= n) ++n1;
    while (n % n1 != 0) --n1;
    return {n1, n / n1};
}

// exp(-2πi q/n) for 0 <= q < n. The angle is taken to the first octant exactly, in
// integers (eighths of a turn of n steps), before its one rounding: the factor is as
// accurate as the sine and cosine of a small angle.
void unit_root(uint64_t q, uint64_t n, double& re, double& im) {
    uint64_t u = 8 * q;  // the angle is u/(8n) of a turn
    bool lower = false, left = false, swap = false;
    if (u > 4 * n) u = 8 * n - u, lower = true;  // sin(2π - a) = -sin a
    if (u > 2 * n) u = 4 * n - u, left = true;   // cos(π - a) = -cos a
    if (u > n) u = 2 * n - u, swap = true;       // cos(π/2 - a) = sin a
    double a = M_PI_4 * (double(u) / double(n));
    double c = std::cos(a), s = std::sin(a);
    if (swap) std::swap(c, s);
    if (left) c = -c;
    if (lower) s = -s;
    re = c, im = -s;
}

// exp(-2πi q/n) for every 0 <= q < n from two tables of about √n factors each:
// ω^q = ω^(h·2^shift) · ω^l, with q = h·2^shift + l.
class Roots {
    unsigned shift_ = 0;
    uint64_t mask_;
    std::vector<double> coarse_, fine_;

public:
    explicit Roots(size_t n) {
        while ((uint64_t(1) << (2 * shift_)) < n) ++shift_;
        mask_ = (uint64_t(1) << shift_) - 1;
        fine_.resize(2 * (size_t(1) << shift_));
        coarse_.resize(2 * ((n >> shift_) + 1));
        for (size_t l = 0; l < fine_.size() / 2; ++l) unit_root(l, n, fine_[2 * l], fine_[2 * l + 1]);
        for (size_t h = 0; h < coarse_.size() / 2; ++h)
            unit_root(uint64_t(h) << shift_, n, coarse_[2 * h], coarse_[2 * h + 1]);
    }
    // (re, im) times ω^q.
    void rotate(uint64_t q, double& re, double& im) const {
        const double* c = &coarse_[2 * (q >> shift_)];
        const double* f = &fine_[2 * (q & mask_)];
        double wr = c[0] * f[0] - c[1] * f[1], wi = c[0] * f[1] + c[1] * f[0];
        double r = re * wr - im * wi;
        im = re * wi + im * wr;
        re = r;
    }
};

// Forward in-place plans of one length for rows that lie at several alignments (rows a
// multiple of 16 bytes apart fall in at most four of FFTW's classes), each looked up once.
class RowPlans {
    size_t n_;
    int aligns_[4];
    Plan plans_[4];
    size_t count_ = 0;

public:
    explicit RowPlans(size_t n) : n_(n) {}
    void run(double* row) {
        int a = fftw_alignment_of(row);
        size_t i = 0;
        while (i < count_ && aligns_[i] != a) ++i;
        if (i == count_) {
            if (count_ == 4) count_ = i = 0;  // not expected: planned again
            plans_[i] = plan_to_run(Kind::PairsForwardInPlace, n_, row, row);
            aligns_[i] = a;
            ++count_;
        }
        fftw_execute_split_dft(plans_[i]->plan, row, row + 1, row, row + 1);
    }
};

// The transform of the n values that load(j, pair) puts, as pairs of the orientation `o`
// (0: forward; 1: inverse, parts exchanged), into out's first `keep` pairs (natural order).
// `out` may be the memory load() reads: the work array stands between them.
template <class Load>
void split_transform(size_t n, const Load& load, double* out, size_t keep, bool inverse) {
    const int o = inverse ? 1 : 0;
    // (plain names: lambdas below capture them, which older compilers refuse for bindings)
    const auto factors = balanced_factors(n);
    const size_t n1 = factors.first, n2 = factors.second;
    Roots roots(n);
    Storage work_storage = Storage::uninitialized(2 * n);
    double* work = work_storage.data();
    // Each piece of either pass writes a few values into every row of its target (the work
    // array, then the output): its pages are faulted in first, in pieces that answer
    // signals, rather than all at once by the first pieces of the pass.
    prefault_pages(work, 2 * n);
    // The columns: n2 of n1 values each, a piece of COLUMNS_PER_PIECE at a time.
    size_t column_pieces = (n2 + COLUMNS_PER_PIECE - 1) / COLUMNS_PER_PIECE;
    parallel_each(column_pieces, [&](size_t piece) {
        size_t c0 = piece * COLUMNS_PER_PIECE, width = std::min(COLUMNS_PER_PIECE, n2 - c0);
        Storage scratch_storage = Storage::uninitialized(2 * width * n1);
        double* scratch = scratch_storage.data();
        for (size_t j1 = 0; j1 < n1; ++j1)
            for (size_t b = 0; b < width; ++b) load(n2 * j1 + c0 + b, scratch + 2 * (b * n1 + j1));
        RowPlans plans(n1);
        for (size_t b = 0; b < width; ++b) plans.run(scratch + 2 * b * n1);
        for (size_t k1 = 0; k1 < n1; ++k1) {
            double* dst = work + 2 * (k1 * n2 + c0);
            for (size_t b = 0; b < width; ++b) {
                double re = scratch[2 * (b * n1 + k1)], im = scratch[2 * (b * n1 + k1) + 1];
                roots.rotate(uint64_t(c0 + b) * k1, re, im);
                dst[2 * b] = re, dst[2 * b + 1] = im;
            }
        }
    });
    // The rows: n1 of n2 values each, then out[k1 + n1·k2] = row k1's value k2.
    prefault_pages(out, 2 * keep);
    size_t row_pieces = (n1 + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE;
    parallel_each(row_pieces, [&](size_t piece) {
        size_t r0 = piece * ROWS_PER_PIECE, r1 = std::min(n1, r0 + ROWS_PER_PIECE);
        RowPlans plans(n2);
        for (size_t k1 = r0; k1 < r1; ++k1) plans.run(work + 2 * k1 * n2);
        for (size_t k2 = 0; k2 < n2; ++k2) {
            size_t k = r0 + n1 * k2;
            if (k >= keep) break;
            size_t end = std::min(r1, r0 + (keep - k));
            for (size_t k1 = r0; k1 < end; ++k1, ++k) {
                const double* v = work + 2 * (k1 * n2 + k2);
                out[2 * k + o] = v[0];
                out[2 * k + 1 - o] = v[1];
            }
        }
    });
}

// Loads of split_transform: pairs (read in the orientation of the transform) and reals.
struct PairsLoad {
    const double* z;
    int o;
    void operator()(size_t j, double* pair) const {
        pair[0] = z[2 * j + o];
        pair[1] = z[2 * j + 1 - o];
    }
};
struct RealLoad {
    const double* x;
    void operator()(size_t j, double* pair) const {
        pair[0] = x[j];
        pair[1] = 0.0;
    }
};

// n pairs transformed where they lie, for lengths without a large prime factor.
void smooth_in_place(double* z, size_t n, bool inverse) {
    if (n >= LONG_TRANSFORM_FROM) return split_transform(n, PairsLoad{z, inverse ? 1 : 0}, z, n, inverse);
    fftw_in_place(z, n, inverse);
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

// x times s, into y (which may be x).
void scale(const double* x, double s, double* y, size_t n) {
    split_each(n, [&](size_t i) { y[i] = x[i] * s; });
}

struct Chirp {
    size_t n = 0, M = 0;
    Storage w;         // n pairs: exp(-πi j²/n)
    Storage spectrum;  // M pairs: the transform of the conjugate chirp, times 1/M
};

std::shared_ptr<const Chirp> chirp_for(size_t n) {
    {
        std::lock_guard<std::mutex> lock(chirp_mutex);
        if (auto* c = chirp_cache().find(n)) return *c;
    }
    auto c = std::make_shared<Chirp>();
    c->n = n;
    const size_t M = c->M = smooth_length_at_least(2 * n - 1);
    c->w = Storage::uninitialized(2 * n);
    double* w = c->w.data();
    const uint64_t two_n = 2 * uint64_t(n);
    split_range(n, Cost::Transcendental, [&](size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j) {
            // j² taken modulo 2n keeps the angle small and exact before the one rounding.
            uint64_t q = uint64_t((__uint128_t(j) * j) % two_n);
            double angle = M_PI * double(q) / double(n);
            w[2 * j] = std::cos(angle);
            w[2 * j + 1] = -std::sin(angle);
        }
    });
    c->spectrum = Storage::uninitialized(2 * M);
    double* b = c->spectrum.data();
    split_each(M, [&](size_t k) {
        size_t j = k < n ? k : k > M - n ? M - k : SIZE_MAX;  // b[k] = conj(w[±k]), zeros between
        b[2 * k] = j == SIZE_MAX ? 0.0 : w[2 * j];
        b[2 * k + 1] = j == SIZE_MAX ? 0.0 : -w[2 * j + 1];
    });
    smooth_in_place(b, M, false);
    scale(b, 1.0 / double(M), b, 2 * M);
    size_t bytes = c->w.bytes() + c->spectrum.bytes();
    std::shared_ptr<const Chirp> chirp = std::move(c);
    std::vector<std::shared_ptr<const Chirp>> pushed_out;  // freed after the lock is released
    std::lock_guard<std::mutex> lock(chirp_mutex);
    chirp_cache().put(n, chirp, bytes, pushed_out);
    return chirp;
}

// The pointwise products c[k] = a[k] · b[k] of pairs, for k in [0, n).
void multiply_pairs(double* c, const double* a, const double* b, size_t n) {
    split_each(n, [&](size_t k) {
        double ar = a[2 * k], ai = a[2 * k + 1], br = b[2 * k], bi = b[2 * k + 1];
        c[2 * k] = ar * br - ai * bi;
        c[2 * k + 1] = ar * bi + ai * br;
    });
}

// The forward transform of n pairs through the chirp convolution.
void chirp_forward(double* z, size_t n) {
    std::shared_ptr<const Chirp> c = chirp_for(n);
    const double* w = c->w.data();
    const size_t M = c->M;
    Storage work = Storage::uninitialized(2 * M);
    double* a = work.data();
    multiply_pairs(a, z, w, n);
    split_each(2 * (M - n), [&](size_t i) { a[2 * n + i] = 0.0; });
    smooth_in_place(a, M, false);
    multiply_pairs(a, a, c->spectrum.data(), M);
    smooth_in_place(a, M, true);
    multiply_pairs(z, a, w, n);
}

// The imaginary parts of n pairs negated.
void conjugate(double* z, size_t n) {
    split_each(n, [&](size_t j) { z[2 * j + 1] = -z[2 * j + 1]; });
}

// n pairs transformed where they lie, forward or inverse (unscaled), for any length.
void transform_in_place(double* z, size_t n, bool inverse) {
    if (!needs_chirp(n)) return smooth_in_place(z, n, inverse);
    // The inverse transform is the forward one of the conjugates, conjugated.
    if (inverse) conjugate(z, n);
    chirp_forward(z, n);
    if (inverse) conjugate(z, n);
}

// The full spectrum of a real sequence from its first n / 2 + 1 values: X[n - j] = conj(X[j]).
void mirror_conjugates(double* pairs, size_t n) {
    for (size_t j = n / 2 + 1; j < n; ++j) {
        pairs[2 * j] = pairs[2 * (n - j)];
        pairs[2 * j + 1] = -pairs[2 * (n - j) + 1];
    }
}

// The forward transform of n reals into the first `keep` rows of `out`, which has room for
// n rows where the chirp is used and for `keep` >= n / 2 + 1 rows otherwise.
void real_forward(const double* x, size_t n, double* out, size_t keep) {
    if (needs_chirp(n)) {
        split_each(n, [&](size_t j) { out[2 * j] = x[j], out[2 * j + 1] = 0.0; });
        chirp_forward(out, n);
        return;
    }
    if (n >= LONG_TRANSFORM_FROM) return split_transform(n, RealLoad{x}, out, keep, false);
    Plan p = plan_to_run(Kind::RealForward, n, x, out);
    fftw_execute_split_dft_r2c(p->plan, const_cast<double*>(x), out, out + 1);
    if (keep == n) mirror_conjugates(out, n);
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
    real_forward(x.data(), n, out.origin(), n);
    return out;
}

Array rfft(const Array& a) {
    size_t n = a.size();
    if (n == 0) return Array::uninitialized(Shape{0, 2});
    RowMajor x(a);
    size_t half = n / 2 + 1;
    Array out = Array::uninitialized(Shape{half, 2});
    if (needs_chirp(n)) {  // the whole spectrum is computed; its first half kept
        Storage full = Storage::uninitialized(2 * n);
        real_forward(x.data(), n, full.data(), n);
        copy_elements(out.origin(), full.data(), 2 * half);
        return out;
    }
    real_forward(x.data(), n, out.origin(), half);
    return out;
}

Array ifft(const Array& a) {
    size_t m = a.size() / 2;  // a last value without a partner is ignored
    Array out = Array::uninitialized(Shape{m, 2});
    if (m == 0) return out;
    RowMajor x(a);
    double* o = out.origin();
    if (needs_chirp(m)) {
        copy_elements(o, x.data(), 2 * m);
        transform_in_place(o, m, true);
    } else if (m >= LONG_TRANSFORM_FROM) {
        split_transform(m, PairsLoad{x.data(), 1}, o, m, true);
    } else {
        Plan p = plan_to_run(Kind::PairsBackward, m, x.data(), o);
        double* src = const_cast<double*>(x.data());
        fftw_execute_split_dft(p->plan, src + 1, src, o + 1, o);
    }
    scale(o, 1.0 / double(m), o, 2 * m);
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
    Storage z = Storage::uninitialized(2 * N);
    double* Z = z.data();
    split_each(N, [&](size_t j) {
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
    });
    transform_in_place(Z, N, true);
    Array out = Array::uninitialized(Shape{size_t(N)});
    const double s = 1.0 / double(N);
    double* y = out.origin();
    split_each(N, [&](size_t j) { y[j] = Z[2 * j] * s; });
    return out;
}

}  // namespace tvk::fft
