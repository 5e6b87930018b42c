#include "core/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/parallel.h"

namespace tvk {
namespace {

constexpr size_t INSERTION_MAX = 20;  // up to here insertion; radix from RADIX_MIN
constexpr size_t RADIX_MIN = 256;
constexpr size_t WIDE_RADIX_MIN = 65536;

// Values are compared as they are, positions by their value's key (the same order).
inline uint64_t key_of(double x) { return value_key(x); }
inline uint64_t key_of(const SortScratch::Pair& p) { return p.key; }
inline uint64_t key_of(uint64_t k) { return k; }
inline bool precedes(double a, double b) { return sorts_before(a, b); }
inline bool precedes(const SortScratch::Pair& a, const SortScratch::Pair& b) { return a.key < b.key; }
inline bool precedes(uint64_t a, uint64_t b) { return a < b; }

// Each element moves left past every earlier element it precedes (stable).
template <class T>
void insertion_sort(T* v, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        T e = v[i];
        size_t j = i;
        for (; j > 0 && precedes(e, v[j - 1]); --j) v[j] = v[j - 1];
        v[j] = e;
    }
}

// Least-significant-digit radix sort on order_key, RADIX_BITS per pass (stable);
// passes whose digit is the same for every element are skipped. Wider digits mean
// fewer passes but larger counting tables: worth it only for long sequences. A sort
// given a check makes it every block of every pass (one run may be most of a long sort).
template <int RADIX_BITS, class T>
void radix_sort(T* v, T* tmp, size_t n, InterruptCheck* interrupt) {
    constexpr int RADIX_PASSES = (64 + RADIX_BITS - 1) / RADIX_BITS;
    constexpr size_t RADIX_BUCKETS = size_t(1) << RADIX_BITS;
    std::vector<size_t> count(RADIX_PASSES * RADIX_BUCKETS, 0);
    constexpr uint64_t mask = RADIX_BUCKETS - 1;
    in_checked_blocks(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            uint64_t k = key_of(v[i]);
            for (int d = 0; d < RADIX_PASSES; ++d) ++count[d * RADIX_BUCKETS + ((k >> (RADIX_BITS * d)) & mask)];
        }
    }, interrupt);
    uint64_t first = key_of(v[0]);
    T* src = v;
    T* dst = tmp;
    for (int d = 0; d < RADIX_PASSES; ++d) {
        const int shift = RADIX_BITS * d;
        size_t* c = &count[d * RADIX_BUCKETS];
        if (c[(first >> shift) & mask] == n) continue;
        size_t sum = 0;
        for (size_t b = 0; b < RADIX_BUCKETS; ++b) {
            size_t t = c[b];
            c[b] = sum;
            sum += t;
        }
        in_checked_blocks(n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                T e = src[i];
                dst[c[(key_of(e) >> shift) & mask]++] = e;
            }
        }, interrupt);
        std::swap(src, dst);
    }
    if (src != v) std::memcpy(static_cast<void*>(v), src, n * sizeof(T));
}

// v[0 .. n) sorted in place; `scratch` holds n elements of room. A long run checks for
// signals when given a check.
template <class T>
void sort_run(T* v, T* scratch, size_t n, InterruptCheck* interrupt = nullptr) {
    if (n < 2) return;
    if (n <= INSERTION_MAX) return insertion_sort(v, n);
    if (n < RADIX_MIN)
        return std::stable_sort(v, v + n, [](const T& a, const T& b) { return precedes(a, b); });
    if (n < WIDE_RADIX_MIN) radix_sort<8>(v, scratch, n, nullptr);
    else radix_sort<11>(v, scratch, n, interrupt);
}

// A long sequence on the pool: one stable distribution by the highest 11 bits in which
// the keys differ (counted and scattered chunk by chunk, chunks in order), then every
// bucket sorted by itself. A stable sort has a single result, so this gives the same
// bits as the sequential sort. A signal ends it between two chunks or two blocks of a
// bucket (the sequence is then a result being made, dropped with the call).
template <class T>
void parallel_radix_sort(T* v, T* tmp, size_t n) {
    constexpr int BITS = 11;
    constexpr size_t BUCKETS = size_t(1) << BITS;
    const Pieces pieces = split_pieces(n, Cost::Cheap, /*least=*/1);
    const size_t chunks = pieces.count;
    InterruptCheck interrupt;  // the pool checks it between chunks and buckets
    const uint64_t first = key_of(v[0]);
    std::vector<uint64_t> differ(chunks, 0);
    std::vector<size_t> count(chunks * BUCKETS, 0);
    uint64_t any = 0;  // the bits in which some key differs from the first
    int shift = 0;
    auto digit = [&](const T& e) { return (key_of(e) >> shift) & (BUCKETS - 1); };
    // The scatter below writes all over `tmp`: a fresh block is faulted in meanwhile, in
    // pieces, rather than by the scatter's pieces, which would each stall on it at random.
    with_pages_prefaulted(reinterpret_cast<double*>(tmp), n * sizeof(T) / sizeof(double), [&] {
        pieces.run([&](size_t c, size_t b, size_t e) {
            uint64_t d = 0;
            for (size_t i = b; i < e; ++i) d |= key_of(v[i]) ^ first;
            differ[c] = d;
        });
        for (uint64_t d : differ) any |= d;
        if (any == 0) return;
        shift = std::max(0, 64 - std::countl_zero(any) - BITS);
        pieces.run([&](size_t c, size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) ++count[c * BUCKETS + digit(v[i])];
        });
    });
    if (any == 0) return;  // all keys equal: already in order
    std::vector<size_t> start(BUCKETS + 1);
    size_t sum = 0;
    for (size_t d = 0; d < BUCKETS; ++d) {
        start[d] = sum;
        for (size_t c = 0; c < chunks; ++c) {
            size_t t = count[c * BUCKETS + d];
            count[c * BUCKETS + d] = sum;
            sum += t;
        }
    }
    start[BUCKETS] = n;
    pieces.run([&](size_t c, size_t b, size_t e) {
        size_t* next = &count[c * BUCKETS];
        for (size_t i = b; i < e; ++i) tmp[next[digit(v[i])]++] = v[i];
    });
    parallel_for(BUCKETS, 1, [&](size_t b0, size_t b1) {
        for (size_t d = b0; d < b1; ++d) {
            size_t lo = start[d], len = start[d + 1] - lo;
            if (len == 0) continue;
            sort_run(tmp + lo, v + lo, len, &interrupt);
            std::memcpy(static_cast<void*>(v + lo), tmp + lo, len * sizeof(T));
        }
    });
}

template <class T>
void stable_sort_any(T* v, size_t n, ScratchBuffer<T>& tmp) {
    if (n < 2) return;
    if (goes_parallel(n, Cost::Cheap)) return parallel_radix_sort(v, tmp.get(n), n);
    sort_run(v, n > INSERTION_MAX ? tmp.get(n) : nullptr, n);
}

}  // namespace

void sort_keys(uint64_t* v, size_t n) {
    ScratchBuffer<uint64_t> tmp;
    stable_sort_any(v, n, tmp);
}

size_t sort_and_dedupe(uint64_t* k, size_t n) {
    sort_keys(k, n);
    if (n == 0) return 0;
    // m: the length kept so far.
    return fold_in_checked_blocks(n - 1, size_t(1), [&](size_t m, size_t b, size_t e) {
        for (size_t i = b + 1; i < e + 1; ++i)
            if (k[i] != k[m - 1]) k[m++] = k[i];
        return m;
    });
}

void sort_pairs(SortScratch::Pair* v, size_t n, SortScratch& s) { stable_sort_any(v, n, s.pairs_tmp); }

void sort_lane(double* v, size_t n, SortScratch& s) { stable_sort_any(v, n, s.values_tmp); }

void argsort_lane(double* v, size_t n, SortScratch& s) {
    if (n == 0) return;
    SortScratch::Pair* pairs = s.pairs.get(n);
    split_each(n, [&](size_t i) { pairs[i] = {value_key(v[i]), i}; });
    stable_sort_any(pairs, n, s.pairs_tmp);
    split_each(n, [&](size_t i) { v[i] = double(pairs[i].pos); });
}

}  // namespace tvk
