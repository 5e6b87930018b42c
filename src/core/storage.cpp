#include "core/storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/fork_safe_mutex.h"
#include "core/parallel.h"
#include "core/process_limits.h"

namespace tvk {

namespace {

constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t(2) << 20;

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

}  // namespace

void advise_huge_pages(void* p, size_t bytes) noexcept {
    if (bytes < (size_t(32) << 20)) return;
    uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHugePage - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a refusal only loses speed
}

namespace {

// Freed mappings kept for reuse: at most kMaxBlocks of them and at most max_bytes in
// all (the smallest of 1 GiB, an eighth of physical memory and an eighth of the
// container's memory limit); past either bound the oldest goes back to the system. A
// request takes the smallest kept block that fits it and is at most twice its length.
class BlockCache {
public:
    struct Block {
        std::byte* ptr;
        size_t len;
        uint64_t age;
    };

private:
    static constexpr size_t kMaxBlocks = 16;
    ForkSafeMutex mutex_;  // a child made by fork() may find it held by a thread it lacks
    Block blocks_[kMaxBlocks];
    size_t count_ = 0, total_ = 0;
    uint64_t clock_ = 0;
    size_t max_bytes_;

    BlockCache() {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        size_t eighth = pages > 0 && page > 0 ? size_t(pages) / 8 * size_t(page) : 0;
        max_bytes_ = std::min({size_t(1) << 30, eighth, memory_limit() / 8});
    }

public:
    static BlockCache& instance() {
        static BlockCache* cache = new BlockCache();  // outlives every array freed at exit
        return *cache;
    }

    // The block comes with its own length, which may pass len: the taker keeps the whole
    // of it, so that all of it comes back here (or to the system) when freed.
    Block take(size_t len) {
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        size_t best = count_;
        for (size_t i = 0; i < count_; ++i)
            if (blocks_[i].len >= len && blocks_[i].len / 2 <= len && (best == count_ || blocks_[i].len < blocks_[best].len))
                best = i;
        if (best == count_) return {nullptr, 0, 0};
        Block b = blocks_[best];
        blocks_[best] = blocks_[--count_];
        total_ -= b.len;
        return b;
    }

    // Keeps the block; the ones pushed out (or the block itself, when it cannot be
    // kept) are unmapped after the lock is released.
    void keep(std::byte* ptr, size_t len) {
        Block out[kMaxBlocks + 1];
        size_t n_out = 0;
        if (len > max_bytes_) {
            out[n_out++] = {ptr, len, 0};
        } else {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            while (count_ == kMaxBlocks || total_ + len > max_bytes_) {
                size_t oldest = 0;
                for (size_t i = 1; i < count_; ++i)
                    if (blocks_[i].age < blocks_[oldest].age) oldest = i;
                out[n_out++] = blocks_[oldest];
                total_ -= blocks_[oldest].len;
                blocks_[oldest] = blocks_[--count_];
            }
            blocks_[count_++] = {ptr, len, ++clock_};
            total_ += len;
        }
        for (size_t i = 0; i < n_out; ++i) munmap(out[i].ptr, out[i].len);
    }

    void release_all() {
        Block out[kMaxBlocks];
        size_t n;
        {
            std::lock_guard<ForkSafeMutex> hold(mutex_);
            n = count_;
            std::copy_n(blocks_, n, out);
            count_ = 0;
            total_ = 0;
        }
        for (size_t i = 0; i < n; ++i) munmap(out[i].ptr, out[i].len);
    }

    StorageCacheState state() {
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        return {count_, total_, kMaxBlocks, max_bytes_};
    }
};

// A fresh mapping; when the system refuses it, the kept blocks go back to it and the
// mapping is tried once more (the address space or memory they held may be what is missing).
std::byte* map_or_release(size_t len) {
    std::byte* p = map_huge(len);
    if (!p) {
        BlockCache::instance().release_all();
        p = map_huge(len);
        if (!p) throw std::bad_alloc();
    }
    return p;
}

}  // namespace

Storage Storage::allocate(size_t bytes, bool zero) {
    Storage s;
    if (bytes == 0) return s;
    if (bytes >= huge_threshold_bytes) {
        size_t len = mapping_length(bytes);
        BlockCache::Block kept = BlockCache::instance().take(len);
        bool fresh = kept.ptr == nullptr;
        std::byte* p = fresh ? map_or_release(len) : kept.ptr;
        s.ptr_ = p;
        s.mapped_ = fresh ? len : kept.len;
        s.bytes_ = bytes;
        // A fresh mapping is zero already; a kept block is cleared by the threads that
        // will write it next, so the clearing also faults nothing in twice.
        if (zero && !fresh)
            split_range(bytes / sizeof(double) + 1, Cost::Cheap, [&](size_t b, size_t e) {
                size_t lo = b * sizeof(double), hi = std::min(bytes, e * sizeof(double));
                if (lo < hi) std::memset(p + lo, 0, hi - lo);
            });
        return s;
    }
    // A heap block aligned by hand, its start kept just before the aligned address: the
    // C library's aligned allocation fragments the heap badly when many small blocks stay
    // alive among other allocations (a million of them cost seconds).
    void* raw = std::malloc(bytes + kAlign);
    if (!raw) {  // the kept blocks may be what is missing
        BlockCache::instance().release_all();
        raw = std::malloc(bytes + kAlign);
        if (!raw) throw std::bad_alloc();
    }
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + kAlign) & ~uintptr_t(kAlign - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;  // malloc's 16-byte alignment leaves room for it
    s.ptr_ = reinterpret_cast<std::byte*>(aligned);
    s.bytes_ = bytes;
    if (zero) std::memset(s.ptr_, 0, bytes);
    return s;
}

void Storage::free_block() noexcept {
    if (mapped_) BlockCache::instance().keep(ptr_, mapped_);
    else std::free(reinterpret_cast<void**>(ptr_)[-1]);
}

StorageCacheState storage_cache_state() { return BlockCache::instance().state(); }
void release_kept_storage() { BlockCache::instance().release_all(); }

}  // namespace tvk
