#include "core/storage.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "core/fork_safe_mutex.h"
#include "core/parallel.h"
#include "core/pool.h"
#include "core/process_limits.h"

namespace tvk {

namespace {

constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t(2) << 20;
// Whether a heap block asked for `bytes` goes to the store when freed, as mappings do (the C
// library gives the pages of blocks this large back to the system, or maps them afresh each
// time, so a call repeated on inputs of one size would otherwise fault its scratch and result
// in anew), and so whether a request of that size looks there first: the two must agree, or
// blocks of a size that is kept but never looked for pile up in the store while each request
// faults in a fresh one.
bool kept_when_freed(size_t bytes) { return bytes >= Storage::smallest_kept_bytes; }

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
// Blocks the store does not keep go back to the C library when freed. Where a freed chunk,
// merged with its free neighbours, reaches 64 KiB, the C library consolidates its heap and
// gives back the top beyond its pad (128 KiB), which the next call then faults in again,
// page by page: a few results and scratches just under 64 KiB, freed together, did that at
// every call (unique_full of 8,175 values faulted 48 pages a call). Kept from 8 KiB on, a
// call passes the pad with blocks of the C library's only where more than sixteen of them
// live at once (unique_full of a thousand values has six).
void*& heap_start(std::byte* p) { return reinterpret_cast<void**>(p)[-1]; }
size_t& heap_length(std::byte* p) { return reinterpret_cast<size_t*>(p)[-2]; }
void free_heap_block(std::byte* p) { std::free(heap_start(p)); }

// A fresh heap block of `bytes` usable bytes after its header; null when the system refuses it.
std::byte* new_heap_block(size_t bytes) {
    const size_t whole = bytes + kHeapHeader + kAlign - 1;
    void* raw = std::malloc(whole);
    if (!raw) return nullptr;
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kHeapHeader + kAlign - 1) & ~uintptr_t(kAlign - 1);
    auto* p = reinterpret_cast<std::byte*>(aligned);
    heap_start(p) = raw;
    heap_length(p) = reinterpret_cast<uintptr_t>(raw) + whole - aligned;
    return p;
}

}  // namespace

void advise_huge_pages(void* p, size_t bytes) noexcept {
    if (bytes < (size_t(32) << 20)) return;
    uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a refusal only loses speed
}

namespace {

// Our mappings and heap blocks.
enum class Kind { Mapping, Heap };
using Clock = std::chrono::steady_clock;

struct Block {
    std::byte* ptr;
    size_t len;
    Clock::time_point kept_at;
};

// The time as a request or a free of a block reads it: the kernel's coarse monotonic clock,
// which shares steady_clock's origin and is read in a few nanoseconds rather than some tens
// (the most a block of 8 KiB saves by being kept), at a few milliseconds' resolution, which
// rests of seconds do not see. It lags the time by up to one step of it: a block's stamp is
// the reading plus a step, so that none goes back before a whole rest after it was kept.
Clock::time_point coarse_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return Clock::time_point(std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec));
}
Clock::duration coarse_step() {
    static const Clock::duration step = [] {
        timespec r{0, 0};
        clock_getres(CLOCK_MONOTONIC_COARSE, &r);
        return Clock::duration(std::chrono::seconds(r.tv_sec) + std::chrono::nanoseconds(r.tv_nsec));
    }();
    return step;
}

void give_back(Kind kind, const Block& b) {
    if (kind == Kind::Mapping) munmap(b.ptr, b.len);
    else free_heap_block(b.ptr);
}

// The pages that lie wholly inside a heap block go back to the system; the block stays the
// C library's, its bytes unspecified (those pages read as zero once touched again).
void drop_pages(const Block& b) {
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t lo = (reinterpret_cast<uintptr_t>(b.ptr) + page - 1) & ~(page - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(b.ptr) + b.len) & ~(page - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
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
        if (best == count) return {nullptr, 0, {}};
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

private:
    size_t oldest_at() const {
        size_t oldest = 0;
        for (size_t i = 1; i < count; ++i)
            if (blocks[i].kept_at < blocks[oldest].kept_at) oldest = i;
        return oldest;
    }
    Block remove(size_t i) {
        Block b = blocks[i];
        blocks[i] = blocks[--count];
        total -= b.len;
        return b;
    }
};

// Every kept block, of every kind: mappings within the smallest of 1 GiB, an eighth of
// physical memory and an eighth of the container's memory limit, heap blocks within a
// small share of that, and all together within an eighth of what the process could still
// take under its address-space or container limit were nothing kept. Blocks leave the
// store for the system under its lock, so that a fork finds each block either kept (the
// child gives it back) or gone. They all go back when an allocation fails, and each goes
// back once it has been kept, not taken, for a rest: a watcher thread, started with the
// first kept mapping, wakes once a rest while anything is kept (and sleeps while nothing
// is); until then (a program whose blocks all stay small) the calls that use the store
// give back what has rested. A forked child starts with an empty store and no watcher; at
// exit the watcher stops.
//
// The watcher never enters the C library's allocator nor touches a thread-local variable
// (whose block the C library allocates on a thread's first touch): a thread's first
// allocation or free of a heap chunk sets up an allocator arena of its own, an address-space
// reservation of 64 MiB for the life of the process. So it unmaps mappings, and of a heap
// block that has rested it gives the pages back to the system and leaves the block itself
// (`drained_`) to the next call that uses the store, which frees it.
class BlockStore {
    ForkSafeMutex mutex_;  // a child made by fork() may find it held by a thread it lacks
    std::condition_variable wake_;  // a block kept while the watcher waits for one; exit
    KeptBlocks mappings_, heap_;
    // Heap blocks whose pages the watcher gave back, still the store's to free. The watcher
    // takes them from heap_, and a keep frees them before it adds to heap_: together at most
    // KeptBlocks::kMost.
    Block drained_[KeptBlocks::kMost];
    size_t drained_count_ = 0;
    // The container's limit is below the machine's memory, so its use is read with the
    // address space's (reading it takes a few files).
    const bool container_limited_;
    std::chrono::milliseconds rest_{2000};
    Clock::time_point next_sweep_ = Clock::time_point::max();  // without a watcher: when a kept block has rested
    // The blocks of the sizes kept that were made and not given back yet, in use or kept.
    std::atomic<size_t> made_{0};
    // The process's limits, each with what the rest of the process used at their last
    // reading (beside the blocks made here): the room left beside them decides how much
    // may be kept.
    MemoryBound others_[2];
    std::atomic<Clock::rep> next_reading_{0};
    bool watching_ = false;  // a watcher runs, or is being started
    bool watcher_began_ = false;  // the watcher runs its own code (see start_watcher)
    bool waiting_ = false;   // it waits for a block to be kept
    bool closing_ = false;   // the process exits
    Clock::time_point next_start_{};  // after a refused start

    static constexpr auto RETRY_START_AFTER = std::chrono::seconds(1);
    // Under a limit, the kept blocks hold at most this share (1/n) of what the process could
    // still take with nothing kept: most of it stays free for the program's own allocations,
    // also those that cannot give the store's blocks back when they fail (a thread's stack,
    // another library's memory).
    static constexpr size_t KEPT_SHARE_OF_ROOM = 8;
    // How often the limits and the process's use are read again at most: a reading takes a
    // few system calls, the store's own blocks are counted between readings, and an
    // allocation that fails meanwhile gives the kept blocks back and is tried again.
    static constexpr auto READ_LIMITS_EVERY = std::chrono::milliseconds(100);
    // The longest a release from an allocation that failed under other locks waits for the
    // store's: longer than the store holds it to give a block back, short beside a hang.
    static constexpr auto BRIEF_LOCK_WAIT = std::chrono::milliseconds(100);

    BlockStore()
        : mappings_(16, std::min({size_t(1) << 30, physical_memory() / 8, memory_limit() / 8})),
          heap_(32, std::min(size_t(64) << 20, mappings_.max_bytes / 4)),
          container_limited_(memory_limit() < physical_memory()) {
        pthread_atfork(nullptr, nullptr, [] { instance().in_child(); });
        atexit([] { instance().close(); });
    }

    static size_t physical_memory() {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        return pages > 0 && page > 0 ? size_t(pages) * size_t(page) : 0;
    }

    // f(kind, its kept blocks) for each kind, or for one.
    template <class F>
    void each_kind(F&& f) {
        f(Kind::Mapping, mappings_);
        f(Kind::Heap, heap_);
    }
    template <class F>
    decltype(auto) with(Kind kind, F&& f) {
        return kind == Kind::Mapping ? f(mappings_) : f(heap_);
    }
    size_t kept_bytes() const { return mappings_.total + heap_.total; }
    bool empty() const { return mappings_.count + heap_.count == 0; }

    // Under the lock, for a block that leaves the store. On the watcher, a heap block's
    // pages go back and the block waits in drained_ for a call to free it.
    void give_back(Kind kind, const Block& b, bool on_watcher = false) {
        if (on_watcher && kind == Kind::Heap) {
            drop_pages(b);
            drained_[drained_count_++] = b;
            return;
        }
        made_.fetch_sub(b.len, std::memory_order_relaxed);
        tvk::give_back(kind, b);
    }

    // Under the lock, on a calling thread: the blocks the watcher drained go to the C library.
    void free_drained() {
        while (drained_count_) give_back(Kind::Heap, drained_[--drained_count_]);
    }

    // Under the lock, on a calling thread: the number of bytes given back.
    size_t release_all_held() {
        free_drained();
        size_t bytes = kept_bytes();
        each_kind([&](Kind kind, auto& kept) {
            while (kept.count) give_back(kind, kept.take_oldest());
        });
        next_sweep_ = Clock::time_point::max();
        return bytes;
    }

    // Under the lock: when the oldest kept block was kept (Clock::time_point::max() when
    // none is), and its kind.
    Clock::time_point oldest_kept(Kind& kind) {
        Clock::time_point oldest = Clock::time_point::max();
        each_kind([&](Kind k, auto& kept) {
            if (kept.count && kept.oldest().kept_at < oldest) {
                oldest = kept.oldest().kept_at;
                kind = k;
            }
        });
        return oldest;
    }

    // Under the lock: the oldest kept block of any kind, if any was kept at or before
    // `rested` (Clock::time_point::max(): any), goes back; whether one did.
    bool give_back_oldest(Clock::time_point rested, bool on_watcher = false) {
        Kind kind{};
        if (empty() || oldest_kept(kind) > rested) return false;
        give_back(kind, with(kind, [](auto& kept) { return kept.take_oldest(); }), on_watcher);
        return true;
    }

    // Under the lock, where no watcher runs: the blocks that have rested go back, at the
    // first use of the store after the first of them has.
    void sweep(Clock::time_point now) {
        free_drained();
        if (watching_ || now < next_sweep_) return;
        while (give_back_oldest(now - rest_)) {
        }
        Kind kind{};
        const Clock::time_point oldest = oldest_kept(kind);
        next_sweep_ = oldest == Clock::time_point::max() ? oldest : oldest + rest_;
    }

    // The limits and the process's use, read again at most once a READ_LIMITS_EVERY, by the
    // first keep that finds a reading due. A reading that fails for want of memory allows
    // nothing to be kept.
    void read_limits(Clock::time_point now) {
        Clock::rep due = next_reading_.load(std::memory_order_relaxed);
        if (now.time_since_epoch().count() < due ||
            !next_reading_.compare_exchange_strong(due, (now + READ_LIMITS_EVERY).time_since_epoch().count()))
            return;
        MemoryBound read[2] = {{0, 0}, {0, 0}};
        try {
            read[0] = address_space_bound();
            read[1] = container_limited_ ? container_memory_bound() : MemoryBound{};
        } catch (...) {
        }
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        const size_t made = made_.load(std::memory_order_relaxed);
        for (size_t i = 0; i < 2; ++i) others_[i] = {read[i].limit, read[i].used - std::min(read[i].used, made)};
    }

    // Under the lock: the most the kept blocks may hold under the process's limits.
    size_t room() const {
        const size_t in_use = made_.load(std::memory_order_relaxed) - kept_bytes();
        size_t room = SIZE_MAX;
        for (const MemoryBound& b : others_)
            if (b.limit != SIZE_MAX) room = std::min(room, (b.limit - std::min(b.limit, b.used + in_use)) / KEPT_SHARE_OF_ROOM);
        return room;
    }

    static void* watcher_main(void*) {
        instance().watch();
        return nullptr;
    }

    // Sleeps while nothing is kept; otherwise wakes once a rest and gives back the blocks
    // kept for a whole rest, so each goes back two to four seconds after it was kept if no
    // call took it meanwhile. One block at a time: a call that comes meanwhile waits for
    // one block at most.
    void watch() {
        std::unique_lock<std::mutex> lock(mutex_.native());
        watcher_began_ = true;
        wake_.notify_all();
        while (!closing_) {
            if (empty()) {
                waiting_ = true;
                wake_.wait(lock, [&] { return !waiting_ || closing_; });
                continue;
            }
            const auto rest = rest_;
            wake_.wait_until(lock, Clock::now() + rest, [&] { return closing_ || rest_ != rest; });
            while (!closing_ && give_back_oldest(Clock::now() - rest_, true)) {
                lock.unlock();
                lock.lock();
            }
        }
        watching_ = false;
    }

    // Under the lock, after a block of `kind` was kept: whether a watcher waiting for a
    // block is to be woken (once the lock is let go); `start` tells that one is to be
    // started (watching_ is then set), which a kept mapping does.
    bool after_keep(Kind kind, bool& start) {
        start = false;
        if (closing_) return false;
        if (watching_) return std::exchange(waiting_, false);
        if (kind == Kind::Heap) return false;
        if (next_start_ != Clock::time_point{} && Clock::now() < next_start_) return false;
        watching_ = start = true;
        return false;
    }

    // Returns once the new thread runs its own code. A thread that is still starting holds
    // locks of the C library or of an allocator now and then; a fork that comes meanwhile
    // (commonly, from this same thread just after a free) would leave the child waiting for
    // them for good. Waiting here, once per process, leaves no such moment after the call.
    void start_watcher() {
        const bool started = start_detached_thread(&BlockStore::watcher_main, nullptr);
        std::unique_lock<std::mutex> lock(mutex_.native());
        if (started) return wake_.wait(lock, [&] { return watcher_began_; });
        watching_ = false;  // no thread: blocks go back at the calls that use the store
        next_start_ = Clock::now() + RETRY_START_AFTER;
    }

    void in_child() {
        // One thread now, no watcher; the lock was made anew by its own fork handler.
        new (&wake_) std::condition_variable();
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
        sweep(coarse_now());
        return with(kind, [&](auto& kept) { return kept.take(len); });
    }

    void keep(Kind kind, std::byte* ptr, size_t len) {
        const Clock::time_point now = coarse_now(), stamp = now + coarse_step();
        read_limits(now);
        bool wake = false, start = false;
        {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            sweep(now);
            Block out[KeptBlocks::kMost + 1];
            const size_t n_out = with(kind, [&](auto& kept) { return kept.keep({ptr, len, stamp}, out); });
            for (size_t i = 0; i < n_out; ++i) give_back(kind, out[i]);
            for (const size_t most = room(); kept_bytes() > most;) give_back_oldest(Clock::time_point::max());
            next_sweep_ = std::min(next_sweep_, stamp + rest_);
            wake = after_keep(kind, start);
        }
        if (wake) wake_.notify_one();
        if (start) start_watcher();
    }

    // A block of the sizes kept, made afresh.
    void made(size_t len) { made_.fetch_add(len, std::memory_order_relaxed); }

    size_t release_all(LockWait wait) {
        std::unique_lock<ForkSafeMutex> hold(mutex_, std::defer_lock);
        if (wait == LockWait::Always) hold.lock();
        else
            for (auto until = Clock::now() + BRIEF_LOCK_WAIT; !hold.try_lock();) {
                if (Clock::now() > until) return 0;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        return release_all_held();
    }

    StorageCacheState state() {
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        return {mappings_.count, mappings_.total, mappings_.max_blocks, mappings_.max_bytes,
                heap_.count,     heap_.total,     heap_.max_blocks,     heap_.max_bytes,
                watching_};
    }

    void set_rest(std::chrono::milliseconds rest) {
        {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            rest_ = rest;
            next_sweep_ = empty() ? Clock::time_point::max() : Clock::now();
        }
        wake_.notify_all();
    }
};

// Made as the library loads, not at the first allocation: a thread making it (its fork
// handler is registered then) while another forks would leave the child waiting for it.
[[maybe_unused]] BlockStore& store_made_at_load = BlockStore::instance();

// All bits zero, cleared by the threads that will write the block next, so that the
// clearing faults nothing in twice.
void clear(std::byte* p, size_t bytes) {
    split_range((bytes + sizeof(double) - 1) / sizeof(double), Cost::Cheap, [&](size_t b, size_t e) {
        size_t lo = b * sizeof(double), hi = std::min(bytes, e * sizeof(double));
        if (lo < hi) std::memset(p + lo, 0, hi - lo);
    });
}

}  // namespace

size_t release_kept_storage(LockWait wait) { return BlockStore::instance().release_all(wait); }


Storage Storage::allocate(size_t bytes, bool zero) {
    Storage s;
    if (bytes == 0) return s;
    s.bytes_ = bytes;
    if (bytes >= huge_threshold_bytes) {
        size_t len = mapping_length(bytes);
        Block kept = BlockStore::instance().take(Kind::Mapping, len);
        bool fresh = kept.ptr == nullptr;
        std::byte* p = fresh ? retry_after_release([&] { return map_huge(len); }) : kept.ptr;
        if (!p) throw std::bad_alloc();
        if (fresh) BlockStore::instance().made(len);
        s.ptr_ = p;
        s.mapped_ = fresh ? len : kept.len;
        if (zero && !fresh) clear(p, bytes);  // a fresh mapping is zero already
        return s;
    }
    // A heap block aligned by hand (heap_start): the C library's aligned allocation
    // fragments the heap badly when many small blocks stay alive among other allocations
    // (a million of them cost seconds).
    const bool kept_class = kept_when_freed(bytes);
    std::byte* p = kept_class ? BlockStore::instance().take(Kind::Heap, bytes).ptr : nullptr;
    if (!p) {
        p = retry_after_release([&] { return new_heap_block(bytes); });
        if (!p) throw std::bad_alloc();
        if (kept_class) BlockStore::instance().made(heap_length(p));
    }
    s.ptr_ = p;
    if (zero) clear(p, bytes);
    return s;
}

void Storage::free_block() noexcept {
    if (mapped_) BlockStore::instance().keep(Kind::Mapping, ptr_, mapped_);
    else if (kept_when_freed(bytes_)) BlockStore::instance().keep(Kind::Heap, ptr_, heap_length(ptr_));
    else free_heap_block(ptr_);
}

StorageCacheState storage_cache_state() { return BlockStore::instance().state(); }
void set_storage_rest(std::chrono::milliseconds rest) { BlockStore::instance().set_rest(rest); }

}  // namespace tvk
