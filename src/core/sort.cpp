#include "core/sort.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/parallel.h"
#include "core/storage.h"

namespace tvk {
namespace {

constexpr size_t INSERTION_MAX = 20;  // up to here insertion; radix from RADIX_MIN
constexpr size_t RADIX_MIN = 256;
constexpr size_t WIDE_RADIX_MIN = 65536;

using Pair = SortScratch::Pair;
using Pair32 = SortScratch::Pair32;
template <class Pos>
using PairOf = std::conditional_t<sizeof(Pos) == sizeof(uint32_t), Pair32, Pair>;

// Values are compared as they are, positions by their value's key (the same order).
inline uint64_t key_of(double x) { return value_key(x); }
inline uint64_t key_of(const Pair& p) { return p.key; }
inline uint64_t key_of(const Pair32& p) { return p.key; }
inline uint64_t key_of(uint64_t k) { return k; }
inline bool precedes(double a, double b) { return sorts_before(a, b); }
inline bool precedes(const Pair& a, const Pair& b) { return a.key < b.key; }
inline bool precedes(const Pair32& a, const Pair32& b) { return a.key < b.key; }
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

// A short run (2 .. RADIX_MIN - 1 elements) of one array, sorted in place, stably: runs of
// INSERTION_MAX by insertion, then neighbouring runs merged through `tmp` (room for n
// elements beyond INSERTION_MAX), a round at a time. No memory is allocated: the buckets of a
// long sort are mostly short runs, sorted on the workers, which would otherwise each keep a
// heap of the C library's and fault parts of it in now and then.
template <class T>
void sort_short(T* v, T* tmp, size_t n) {
    for (size_t b = 0; b < n; b += INSERTION_MAX) insertion_sort(v + b, std::min(INSERTION_MAX, n - b));
    T *from = v, *to = tmp;
    for (size_t run = INSERTION_MAX; run < n; run *= 2) {
        for (size_t a = 0; a < n; a += 2 * run) {
            const size_t mid = std::min(n, a + run), end = std::min(n, a + 2 * run);
            // Stable: of two equal elements, the left run's is taken first.
            std::merge(from + a, from + mid, from + mid, from + end, to + a,
                       [](const T& x, const T& y) { return precedes(x, y); });
        }
        std::swap(from, to);
    }
    if (from != v) std::copy_n(from, n, v);
}

// The runs the sorts below work on: get(i) and set(i, e) read and write the element at i,
// key(e) is its order key, run + k starts k elements further, copy(from, n) copies n.

// Elements in one array.
template <class T>
struct Flat {
    using Elem = T;
    T* at;
    Elem get(size_t i) const { return at[i]; }
    void set(size_t i, const Elem& e) const { at[i] = e; }
    static uint64_t key(const Elem& e) { return key_of(e); }
    Flat operator+(size_t k) const { return {at + k}; }
    void copy(const Flat& from, size_t n) const { std::memcpy(static_cast<void*>(at), from.at, n * sizeof(T)); }
    template <class F>
    void prefaulted(size_t n, F&& body) const {
        with_pages_prefaulted(reinterpret_cast<double*>(at), n * sizeof(T) / sizeof(double), [&] { body(); });
    }
};

// Values at their own positions, read as (key, position) pairs: the source of a long argsort.
template <class Pos>
struct Numbered {
    using Elem = PairOf<Pos>;
    const double* value;
    Elem get(size_t i) const { return {value_key(value[i]), Pos(i)}; }
    static uint64_t key(const Elem& e) { return e.key; }
};

// 64-bit words in memory that holds other types before and after them (a lane's values,
// then its positions): read and written as bytes, so that no access of one type may be
// taken by the compiler for one of another.
struct Words {
    using Elem = uint64_t;
    std::byte* at;
    Elem get(size_t i) const {
        uint64_t w;
        std::memcpy(&w, at + i * sizeof(uint64_t), sizeof(uint64_t));
        return w;
    }
    void set(size_t i, Elem w) const { std::memcpy(at + i * sizeof(uint64_t), &w, sizeof(uint64_t)); }
    static uint64_t key(Elem w) { return w; }
    Words operator+(size_t k) const { return {at + k * sizeof(uint64_t)}; }
    void copy(const Words& from, size_t n) const { std::memcpy(at, from.at, n * sizeof(uint64_t)); }
};

// Least-significant-digit radix sort on the order key's bits from `low` up (the elements
// come in the order of the bits below it), RADIX_BITS per pass (stable); passes whose
// digit is the same for every element are skipped. Wider digits mean fewer passes but
// larger counting tables: worth it only for long sequences. A sort given a check makes
// it every block of every pass (one run may be most of a long sort).
// `count` holds the counting tables, all zero: RADIX_PASSES tables of RADIX_BUCKETS counts.
template <int RADIX_BITS, class Run, class Count>
void radix_sort(Run v, Run tmp, size_t n, InterruptCheck* interrupt, int low, Count* count) {
    constexpr int RADIX_PASSES = (64 + RADIX_BITS - 1) / RADIX_BITS;
    constexpr size_t RADIX_BUCKETS = size_t(1) << RADIX_BITS;
    const int passes = (64 - low + RADIX_BITS - 1) / RADIX_BITS;
    constexpr uint64_t mask = RADIX_BUCKETS - 1;
    in_checked_blocks(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            uint64_t k = Run::key(v.get(i)) >> low;
            for (int d = 0; d < RADIX_PASSES; ++d) ++count[d * RADIX_BUCKETS + ((k >> (RADIX_BITS * d)) & mask)];
        }
    }, interrupt);
    uint64_t first = Run::key(v.get(0));
    Run src = v;
    Run dst = tmp;
    bool moved = false;  // the elements are in tmp
    for (int d = 0; d < passes; ++d) {
        const int shift = low + RADIX_BITS * d;
        Count* c = &count[d * RADIX_BUCKETS];
        if (c[(first >> shift) & mask] == n) continue;
        Count sum = 0;
        for (size_t b = 0; b < RADIX_BUCKETS; ++b) {
            Count t = c[b];
            c[b] = sum;
            sum += t;
        }
        in_checked_blocks(n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                auto e = src.get(i);
                dst.set(c[(Run::key(e) >> shift) & mask]++, e);
            }
        }, interrupt);
        std::swap(src, dst);
        moved = !moved;
    }
    if (moved) v.copy(src, n);
}

// ---- counting tables ------------------------------------------------------------------
// The sorts' counting tables take no memory of the C library's, which a call would give back
// and fault in anew at every call, and which a worker would take from a heap of its own,
// faulted in at whichever call first needs it (under a sanitizer's allocator, fresh memory
// at every call). Small tables lie on the stack. Large ones lie on a worker's stack too (ours,
// faulted in as the worker started); on the thread that started a long sort, in the sort's
// own block, lent to it for the buckets it takes itself, so that the calls of one size take
// the same memory whichever thread sorts which bucket; elsewhere (a thread of the program's,
// whose stack may be small) in a block of the store, which keeps it for the next sort.
template <int RADIX_BITS>
constexpr size_t TABLES = size_t((64 + RADIX_BITS - 1) / RADIX_BITS) << RADIX_BITS;
constexpr size_t SMALL_TABLE = Storage::smallest_kept_bytes / sizeof(size_t), LARGE_TABLE = TABLES<11>;
// A long radix sort's counts, and the parts of a long argsort's bucket, in which the radix
// sorts run: each has a table of its own.
enum class Table { Counts, Parts, Kinds };
thread_local size_t* lent_tables[size_t(Table::Kinds)] = {};

template <size_t N, class F>
[[gnu::noinline]] void with_table_on_stack(size_t n, F& f) {
    size_t table[N];
    std::fill_n(table, n, size_t(0));
    f(table);
}
// f(table) for a table of n counts, all zero.
template <class F>
void with_zeroed_table(Table kind, size_t n, F&& f) {
    if (n <= SMALL_TABLE) return with_table_on_stack<SMALL_TABLE>(n, f);
    if (n <= LARGE_TABLE) {
        if (on_pool_worker()) return with_table_on_stack<LARGE_TABLE>(n, f);
        if (size_t* lent = lent_tables[size_t(kind)]) {
            std::fill_n(lent, n, size_t(0));
            return f(lent);
        }
    }
    Storage table = Storage::of<size_t>(n, /*zero=*/true);
    f(table.items<size_t>());
}

template <class Run>
void radix_sort_short(Run v, Run tmp, size_t n, int low) {
    uint32_t count[TABLES<8>] = {};  // fewer than WIDE_RADIX_MIN elements: counted in 32 bits
    radix_sort<8>(v, tmp, n, nullptr, low, count);
}
template <class Run>
void radix_sort_long(Run v, Run tmp, size_t n, InterruptCheck* interrupt, int low) {
    with_zeroed_table(Table::Counts, TABLES<11>, [&](size_t* count) { radix_sort<11>(v, tmp, n, interrupt, low, count); });
}

template <class T>
void sort_short(Flat<T> v, Flat<T> tmp, size_t n) {
    sort_short(v.at, tmp.at, n);
}
void sort_short(Words v, Words, size_t n) {
    uint64_t w[RADIX_MIN], tmp[RADIX_MIN];
    for (size_t i = 0; i < n; ++i) w[i] = v.get(i);
    sort_short(w, tmp, n);
    for (size_t i = 0; i < n; ++i) v.set(i, w[i]);
}

// v[0 .. n) sorted in place; `scratch` holds n elements of room (none needed up to
// INSERTION_MAX for a Flat run). The elements come in the order of their keys' bits below
// `low`. A long run checks for signals when given a check.
template <class Run>
void sort_run(Run v, Run scratch, size_t n, InterruptCheck* interrupt = nullptr, int low = 0) {
    if (n < 2) return;
    if (n < RADIX_MIN) return sort_short(v, scratch, n);
    static_assert(WIDE_RADIX_MIN <= UINT32_MAX);  // the short sort's counts
    if (n < WIDE_RADIX_MIN) radix_sort_short(v, scratch, n, low);
    else radix_sort_long(v, scratch, n, interrupt, low);
}

// A long sequence on the pool: one stable distribution of `v` into `tmp` by the highest
// 11 bits in which the keys differ (counted and scattered chunk by chunk, chunks in
// order), then sort_bucket(lo, len, low, check) for every bucket tmp[lo, lo + len), whose
// keys agree on every bit from `low` up, each by itself. A stable sort has a single
// result, so this gives the same bits as the sequential sort. A signal ends it between two
// chunks or two blocks of a bucket (`check`; the sequence is then a result being made,
// dropped with the call). False, with nothing moved, when all keys are equal.
template <class Src, class Run, class Bucket>
bool parallel_radix_sort(Src v, Run tmp, size_t n, Bucket sort_bucket) {
    constexpr int BITS = 11;
    constexpr size_t BUCKETS = size_t(1) << BITS;
    const Pieces pieces = split_pieces(n, Cost::Cheap, /*least=*/1);
    const size_t chunks = pieces.count;
    InterruptCheck interrupt;  // the pool checks it between chunks and buckets
    const uint64_t first = Src::key(v.get(0));
    // Each chunk's counts, the buckets' starts, the bits in which each chunk's keys differ
    // from the first and the tables lent to this thread for the buckets it sorts, in one
    // block, which the store keeps between calls (as it would not keep blocks of the C
    // library's). All of it is cleared, the lent tables too, which so fault in here rather
    // than at the later call that first lends them.
    constexpr size_t LENT = size_t(Table::Kinds) * LARGE_TABLE;
    Storage tables = Storage::of<uint64_t>(chunks * BUCKETS + BUCKETS + 1 + chunks + LENT, /*zero=*/true);
    static_assert(sizeof(size_t) == sizeof(uint64_t));
    size_t* count = tables.items<size_t>();
    size_t* start = count + chunks * BUCKETS;
    uint64_t* differ = tables.items<uint64_t>() + chunks * BUCKETS + BUCKETS + 1;
    size_t* lent = tables.items<size_t>() + chunks * BUCKETS + BUCKETS + 1 + chunks;
    uint64_t any = 0;  // the bits in which some key differs from the first
    int shift = 0;
    auto digit = [&](const auto& e) { return (Src::key(e) >> shift) & (BUCKETS - 1); };
    // The scatter below writes all over `tmp`: a fresh block is faulted in meanwhile, in
    // pieces, rather than by the scatter's pieces, which would each stall on it at random.
    tmp.prefaulted(n, [&] {
        pieces.run([&](size_t c, size_t b, size_t e) {
            uint64_t d = 0;
            for (size_t i = b; i < e; ++i) d |= Src::key(v.get(i)) ^ first;
            differ[c] = d;
        });
        for (size_t c = 0; c < chunks; ++c) any |= differ[c];
        if (any == 0) return;
        shift = std::max(0, 64 - std::countl_zero(any) - BITS);
        pieces.run([&](size_t c, size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) ++count[c * BUCKETS + digit(v.get(i))];
        });
    });
    if (any == 0) return false;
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
        for (size_t i = b; i < e; ++i) {
            auto x = v.get(i);
            tmp.set(next[digit(x)]++, x);
        }
    });
    struct Lend {
        size_t* saved[size_t(Table::Kinds)];
        explicit Lend(size_t* tables) {
            for (size_t k = 0; k < size_t(Table::Kinds); ++k) saved[k] = std::exchange(lent_tables[k], tables + k * LARGE_TABLE);
        }
        ~Lend() { std::copy_n(saved, size_t(Table::Kinds), lent_tables); }
    } lend(lent);
    parallel_for(BUCKETS, 1, [&](size_t b0, size_t b1) {
        for (size_t d = b0; d < b1; ++d)
            if (size_t lo = start[d], len = start[d + 1] - lo; len > 0) sort_bucket(lo, len, shift, &interrupt);
    });
    return true;
}

template <class T>
void stable_sort_any(T* v, size_t n, ScratchBuffer<T>& tmp) {
    if (n < 2) return;
    const Flat<T> run{v};
    if (goes_parallel(n, Cost::Cheap)) {
        const Flat<T> to{tmp.get(n)};
        parallel_radix_sort(run, to, n, [&](size_t lo, size_t len, int, InterruptCheck* check) {
            sort_run(to + lo, run + lo, len, check);
            (run + lo).copy(to + lo, len);
        });
        return;
    }
    sort_run(run, Flat<T>{n > INSERTION_MAX ? tmp.get(n) : nullptr}, n);
}

template <class Pos>
ScratchBuffer<PairOf<Pos>>& pairs_of(SortScratch& s) {
    if constexpr (sizeof(Pos) == sizeof(uint32_t)) return s.pairs32;
    else return s.pairs;
}

// Where one more distribution of a bucket would take more bits than this, the bucket is
// sorted as pairs in memory of its own instead.
constexpr int MOST_SUB_BITS = 16;

// One bucket p[0, len) of a long argsort, whose (key, position) pairs come in the order of
// their positions and whose keys agree on every bit from `low` up. Their order is that of
// the words (key bits below low) << lb | j, j being a pair's place in the bucket (lb bits):
// the words are made in `out`, the bucket's part of the result, and the positions packed
// at the end of the pairs' room (read from the last pair back, each pair is read before
// its bytes are written); the words are then sorted with the rest of that room as scratch,
// after one more stable distribution by the keys' top bits where a word cannot hold all
// those below low, and `out` takes the positions of the places the words hold.
template <class P>
void argsort_bucket(double* out, P* p, size_t len, int low, InterruptCheck* check) {
    using Pos = decltype(P::pos);
    auto positions_from = [&](auto position) {
        in_checked_blocks(len, [&](size_t b, size_t e) {
            for (size_t j = b; j < e; ++j) out[j] = double(position(j));
        }, check);
    };
    auto own_position = [&](size_t j) { return p[j].pos; };
    if (low == 0 || len == 1) return positions_from(own_position);  // equal keys, in order
    const int lb = std::bit_width(len - 1);
    const int sub = std::max(0, low + lb - 64);
    if (sub > MOST_SUB_BITS) {
        ScratchBuffer<P> own;
        sort_run(Flat<P>{p}, Flat<P>{own.get(len)}, len, check);
        return positions_from(own_position);
    }
    const int kept = low - sub;  // the key bits a word holds
    const uint64_t below = (uint64_t(1) << kept) - 1;
    std::byte* room = reinterpret_cast<std::byte*>(p);
    std::byte* packed = room + len * sizeof(uint64_t);
    const Words words{reinterpret_cast<std::byte*>(out)}, spare{room};
    // Puts pair j's word at `at` and its position at the end of the room.
    auto put = [&](size_t at, size_t j) {
        const P e = p[j];
        words.set(at, (e.key & below) << lb | j);
        std::memcpy(packed + j * sizeof(Pos), &e.pos, sizeof(Pos));
    };
    auto backwards = [&](auto&& f) {
        in_checked_blocks(len, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) f(len - 1 - i);
        }, check);
    };
    if (sub == 0) {
        backwards([&](size_t j) { put(j, j); });
        sort_run(words, spare, len, check, lb);
    } else {
        const size_t parts = size_t(1) << sub;
        with_zeroed_table(Table::Parts, 2 * parts + 1, [&](size_t* start) {
            size_t* end = start + parts + 1;
            auto part = [&](size_t j) { return (p[j].key >> kept) & (parts - 1); };
            in_checked_blocks(len, [&](size_t b, size_t e) {
                for (size_t j = b; j < e; ++j) ++start[part(j) + 1];
            }, check);
            for (size_t d = 0; d < parts; ++d) start[d + 1] += start[d];
            std::copy_n(start + 1, parts, end);
            backwards([&](size_t j) { put(--end[part(j)], j); });
            for (size_t d = 0; d < parts; ++d) sort_run(words + start[d], spare + start[d], start[d + 1] - start[d], check, lb);
        });
    }
    const uint64_t place = (uint64_t(1) << lb) - 1;
    positions_from([&](size_t j) {
        Pos q;
        std::memcpy(&q, packed + (words.get(j) & place) * sizeof(Pos), sizeof(Pos));
        return q;
    });
}

// v[0 .. n) (long enough for the pool) replaced by the positions that sort it: the values
// are distributed from v as (key, position) pairs (12 bytes with 32-bit positions), whose
// buckets argsort_bucket sorts in v's room.
template <class Pos>
void parallel_argsort(double* v, size_t n, SortScratch& s) {
    PairOf<Pos>* pairs = pairs_of<Pos>(s).get(n);
    bool moved = parallel_radix_sort(Numbered<Pos>{v}, Flat<PairOf<Pos>>{pairs}, n,
                                     [&](size_t lo, size_t len, int low, InterruptCheck* check) {
                                         argsort_bucket(v + lo, pairs + lo, len, low, check);
                                     });
    if (!moved) split_each(n, [&](size_t i) { v[i] = double(i); });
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

void sort_pairs(Pair* v, size_t n, SortScratch& s) { stable_sort_any(v, n, s.pairs_tmp); }

void sort_lane(double* v, size_t n, SortScratch& s) { stable_sort_any(v, n, s.values_tmp); }

void argsort_lane(double* v, size_t n, SortScratch& s) {
    if (goes_parallel(n, Cost::Cheap)) {
        if (n <= UINT32_MAX) parallel_argsort<uint32_t>(v, n, s);
        else parallel_argsort<uint64_t>(v, n, s);
        return;
    }
    // On one thread, 16-byte (key, position) pairs: aligned, they sort faster than packed
    // ones, and the run is short. A short run's, with their scratch, are on the stack; a
    // longer run's in one block, which the store keeps.
    Pair on_stack[2 * RADIX_MIN];
    Pair* pairs = n < RADIX_MIN ? on_stack : s.pairs.get(2 * n);
    for (size_t i = 0; i < n; ++i) pairs[i] = {value_key(v[i]), i};
    sort_run(Flat<Pair>{pairs}, Flat<Pair>{pairs + n}, n);
    for (size_t i = 0; i < n; ++i) v[i] = double(pairs[i].pos);
}

}  // namespace tvk
