#include "core/storage.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "core/fork_safe_mutex.h"
#include "core/parallel.h"
#include "core/pool.h"
#include "core/process_limits.h"

namespace tvk {

namespace {

constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t(2) << 20;
// Heap blocks from this size on are kept when freed, as mappings are: the C library gives
// the pages of blocks this large back to the system (or maps them afresh each time), so a
// call repeated on inputs of one size would otherwise fault its scratch and result in anew.
constexpr size_t kKeptHeapMin = size_t(64) << 10;

size_t mapping_length(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

// A fresh mapping of `len` bytes (a multiple of 2 MiB), 2 MiB-aligned, advised for huge
// pages, all zero; null when the system refuses it.
std::byte* map_huge(size_t len) {
    void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    // Trim the slack on both sides so the block is exactly [aligned, aligned + len).
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + len + kHugePage;
    if (end > aligned + len) munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    return reinterpret_cast<std::byte*>(aligned);
}

// A heap block is aligned by hand: just before the aligned address lie the start of the
// C library's block and the length usable from the aligned address on.
constexpr size_t kHeapHeader = 2 * sizeof(void*);
void*& heap_start(std::byte* p) { return reinterpret_cast<void**>(p)[-1]; }
size_t& heap_length(std::byte* p) { return reinterpret_cast<size_t*>(p)[-2]; }
void free_heap_block(std::byte* p) { std::free(heap_start(p)); }

}  // namespace

void advise_huge_pages(void* p, size_t bytes) noexcept {
    if (bytes < (size_t(32) << 20)) return;
    uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a refusal only loses speed
}

namespace {

enum class Kind { Mapping, Heap };

struct Block {
    std::byte* ptr;
    size_t len;
    uint64_t age;
};

void give_back(Kind kind, const Block& b) {
    if (kind == Kind::Mapping) munmap(b.ptr, b.len);
    else free_heap_block(b.ptr);
}

// Freed blocks of one kind kept for reuse: at most max_blocks of them and max_bytes in
// all; past either bound the oldest goes. A request takes the smallest kept block that
// fits it and is at most twice its length. Guarded by the store's lock.
struct KeptBlocks {
    static constexpr size_t kMost = 32;
    Block blocks[kMost];
    size_t count = 0, total = 0;
    const size_t max_blocks, max_bytes;

    KeptBlocks(size_t most_blocks, size_t most_bytes) : max_blocks(std::min(most_blocks, kMost)), max_bytes(most_bytes) {}

    Block take(size_t len) {
        size_t best = count;
        for (size_t i = 0; i < count; ++i)
            if (blocks[i].len >= len && blocks[i].len / 2 <= len && (best == count || blocks[i].len < blocks[best].len))
                best = i;
        if (best == count) return {nullptr, 0, 0};
        return remove(best);
    }

    // Keeps b; the blocks pushed out (b itself when it cannot be kept) go to out[], whose
    // number is returned.
    size_t keep(const Block& b, Block* out) {
        if (b.len > max_bytes) {
            out[0] = b;
            return 1;
        }
        size_t n_out = 0;
        while (count == max_blocks || total + b.len > max_bytes) out[n_out++] = take_oldest();
        blocks[count++] = b;
        total += b.len;
        return n_out;
    }

    const Block& oldest() const { return blocks[oldest_at()]; }
    Block take_oldest() { return remove(oldest_at()); }

    size_t take_all(Block* out) {
        size_t n = count;
        std::copy_n(blocks, n, out);
        count = 0;
        total = 0;
        return n;
    }

private:
    size_t oldest_at() const {
        size_t oldest = 0;
        for (size_t i = 1; i < count; ++i)
            if (blocks[i].age < blocks[oldest].age) oldest = i;
        return oldest;
    }
    Block remove(size_t i) {
        Block b = blocks[i];
        blocks[i] = blocks[--count];
        total -= b.len;
        return b;
    }
};

// Every kept block, of both kinds: mappings within the smallest of 1 GiB, an eighth of
// physical memory and an eighth of the container's memory limit, heap blocks within a
// small share of that. Blocks leave the store for the system under its lock, so that a
// fork finds each block either kept (the child gives it back) or gone. They all go back
// when an allocation fails, and when the store has gone unused for a rest: a watcher
// thread, started with the first kept block, waits for that (it sleeps while nothing is
// kept, and wakes once a rest otherwise). A forked child starts with an empty store and
// no watcher; at exit the watcher stops.
class BlockStore {
    ForkSafeMutex mutex_;  // a child made by fork() may find it held by a thread it lacks
    std::condition_variable_any wake_;  // a block kept while the watcher waits for one; exit
    KeptBlocks mappings_, heap_;
    uint64_t clock_ = 0;  // takes and keeps so far: the blocks' ages, and what the watcher watches
    std::chrono::milliseconds rest_{2000};
    bool watching_ = false;  // a watcher runs, or is being started
    bool watcher_began_ = false;  // the watcher runs its own code (see start_watcher)
    bool waiting_ = false;   // it waits for a block to be kept
    bool closing_ = false;   // the process exits
    std::chrono::steady_clock::time_point next_start_{};  // after a refused start

    static constexpr auto RETRY_START_AFTER = std::chrono::seconds(1);

    BlockStore() : mappings_(16, max_kept_bytes()), heap_(32, std::min(size_t(64) << 20, mappings_.max_bytes / 4)) {
        pthread_atfork(nullptr, nullptr, [] { instance().in_child(); });
        atexit([] { instance().close(); });
    }

    static size_t max_kept_bytes() {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        size_t eighth = pages > 0 && page > 0 ? size_t(pages) / 8 * size_t(page) : 0;
        return std::min({size_t(1) << 30, eighth, memory_limit() / 8});
    }

    KeptBlocks& of(Kind kind) { return kind == Kind::Mapping ? mappings_ : heap_; }

    // Under the lock.
    void release_all_held() {
        Block out[KeptBlocks::kMost];
        for (Kind kind : {Kind::Mapping, Kind::Heap})
            for (size_t i = 0, n = of(kind).take_all(out); i < n; ++i) give_back(kind, out[i]);
    }

    static void* watcher_main(void*) {
        instance().watch();
        return nullptr;
    }

    // Sleeps while nothing is kept; otherwise wakes once a rest, and after a whole rest in
    // which nothing was taken or kept gives the blocks back, the oldest first, one at a
    // time (a call that comes meanwhile waits for one block at most, and stops it).
    void watch() {
        std::unique_lock<ForkSafeMutex> lock(mutex_);
        watcher_began_ = true;
        wake_.notify_all();
        while (!closing_) {
            if (mappings_.count + heap_.count == 0) {
                waiting_ = true;
                wake_.wait(lock, [&] { return !waiting_ || closing_; });
                continue;
            }
            const uint64_t seen = clock_;
            const auto rest = rest_;
            wake_.wait_until(lock, std::chrono::steady_clock::now() + rest, [&] { return closing_ || rest_ != rest; });
            while (!closing_ && clock_ == seen && give_back_oldest()) {
                lock.unlock();
                lock.lock();
            }
        }
        watching_ = false;
    }

    // Under the lock: whether a block was there to give back.
    bool give_back_oldest() {
        Kind kind = heap_.count == 0 || (mappings_.count && mappings_.oldest().age < heap_.oldest().age) ? Kind::Mapping : Kind::Heap;
        if (of(kind).count == 0) return false;
        give_back(kind, of(kind).take_oldest());
        return true;
    }

    // Under the lock, after a keep: whether a watcher waiting for a block is to be woken
    // (once the lock is let go); `start` tells that one is to be started (watching_ is then set).
    bool after_keep(bool& start) {
        start = false;
        if (closing_) return false;
        if (watching_) return std::exchange(waiting_, false);
        if (next_start_ != std::chrono::steady_clock::time_point{} && std::chrono::steady_clock::now() < next_start_)
            return false;
        watching_ = start = true;
        return false;
    }

    // Returns once the new thread runs its own code. A thread that is still starting holds
    // locks of the C library or of an allocator now and then; a fork that comes meanwhile
    // (commonly, from this same thread just after a free) would leave the child waiting for
    // them for good. Waiting here, once per process, leaves no such moment after the call.
    void start_watcher() {
        const bool started = start_detached_thread(&BlockStore::watcher_main, nullptr);
        std::unique_lock<ForkSafeMutex> lock(mutex_);
        if (started) return wake_.wait(lock, [&] { return watcher_began_; });
        watching_ = false;  // no thread: nothing goes back on its own
        next_start_ = std::chrono::steady_clock::now() + RETRY_START_AFTER;
    }

    void in_child() {
        // One thread now, no watcher; the lock was made anew by its own fork handler.
        new (&wake_) std::condition_variable_any();
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        watching_ = waiting_ = watcher_began_ = false;
        next_start_ = {};
        release_all_held();
    }

    void close() {
        {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            closing_ = true;
        }
        wake_.notify_all();
    }

public:
    static BlockStore& instance() {
        static BlockStore* store = new BlockStore();  // outlives every array freed at exit
        return *store;
    }

    // The block comes with its own length, which may pass len: the taker keeps the whole
    // of it, so that all of it comes back here (or to the system) when freed.
    Block take(Kind kind, size_t len) {
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        ++clock_;
        return of(kind).take(len);
    }

    void keep(Kind kind, std::byte* ptr, size_t len) {
        bool wake, start;
        {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            Block out[KeptBlocks::kMost + 1];
            for (size_t i = 0, n = of(kind).keep({ptr, len, ++clock_}, out); i < n; ++i) give_back(kind, out[i]);
            wake = after_keep(start);
        }
        if (wake) wake_.notify_one();
        if (start) start_watcher();
    }

    void release_all() {
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        release_all_held();
    }

    StorageCacheState state() {
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        return {mappings_.count, mappings_.total, mappings_.max_blocks, mappings_.max_bytes,
                heap_.count,     heap_.total,     heap_.max_blocks,     heap_.max_bytes, watching_};
    }

    void set_rest(std::chrono::milliseconds rest) {
        {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            rest_ = rest;
        }
        wake_.notify_all();
    }
};

// Made as the library loads, not at the first allocation: a thread making it (its fork
// handler is registered then) while another forks would leave the child waiting for it.
[[maybe_unused]] BlockStore& store_made_at_load = BlockStore::instance();

// A fresh mapping; when the system refuses it, the kept blocks go back to it and the
// mapping is tried once more (the address space or memory they held may be what is missing).
std::byte* map_or_release(size_t len) {
    std::byte* p = map_huge(len);
    if (!p) {
        BlockStore::instance().release_all();
        p = map_huge(len);
        if (!p) throw std::bad_alloc();
    }
    return p;
}

// The same for a heap block of `bytes` usable bytes and its header.
std::byte* heap_or_release(size_t bytes) {
    const size_t whole = bytes + kHeapHeader + kAlign - 1;
    void* raw = std::malloc(whole);
    if (!raw) {
        BlockStore::instance().release_all();
        raw = std::malloc(whole);
        if (!raw) throw std::bad_alloc();
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kHeapHeader + kAlign - 1) & ~uintptr_t(kAlign - 1);
    auto* p = reinterpret_cast<std::byte*>(aligned);
    heap_start(p) = raw;
    heap_length(p) = reinterpret_cast<uintptr_t>(raw) + whole - aligned;
    return p;
}

}  // namespace

Storage Storage::allocate(size_t bytes, bool zero) {
    Storage s;
    if (bytes == 0) return s;
    s.bytes_ = bytes;
    if (bytes >= huge_threshold_bytes) {
        size_t len = mapping_length(bytes);
        Block kept = BlockStore::instance().take(Kind::Mapping, len);
        bool fresh = kept.ptr == nullptr;
        std::byte* p = fresh ? map_or_release(len) : kept.ptr;
        s.ptr_ = p;
        s.mapped_ = fresh ? len : kept.len;
        // A fresh mapping is zero already; a kept block is cleared by the threads that
        // will write it next, so the clearing also faults nothing in twice.
        if (zero && !fresh)
            split_range(bytes / sizeof(double) + 1, Cost::Cheap, [&](size_t b, size_t e) {
                size_t lo = b * sizeof(double), hi = std::min(bytes, e * sizeof(double));
                if (lo < hi) std::memset(p + lo, 0, hi - lo);
            });
        return s;
    }
    // A heap block aligned by hand (heap_start): the C library's aligned allocation
    // fragments the heap badly when many small blocks stay alive among other allocations
    // (a million of them cost seconds).
    std::byte* kept = bytes >= kKeptHeapMin ? BlockStore::instance().take(Kind::Heap, bytes).ptr : nullptr;
    s.ptr_ = kept ? kept : heap_or_release(bytes);
    if (zero) std::memset(s.ptr_, 0, bytes);
    return s;
}

void Storage::free_block() noexcept {
    if (mapped_) BlockStore::instance().keep(Kind::Mapping, ptr_, mapped_);
    else if (size_t len = heap_length(ptr_); len >= kKeptHeapMin) BlockStore::instance().keep(Kind::Heap, ptr_, len);
    else free_heap_block(ptr_);
}

StorageCacheState storage_cache_state() { return BlockStore::instance().state(); }
void release_kept_storage() { BlockStore::instance().release_all(); }
void set_storage_rest(std::chrono::milliseconds rest) { BlockStore::instance().set_rest(rest); }

}  // namespace tvk
