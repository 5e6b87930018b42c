// Owned storage: a block of bytes, 64-byte aligned, seen through typed views (the
// elements of an array, the characters of a text, a scratch of keys). Blocks of 4 MiB
// and more come from the kernel 2 MiB-aligned with transparent huge pages requested,
// smaller ones from the C library. Freed blocks asked for with 8 KiB and more are kept,
// bounded, for later requests of a fitting size, so that a steady loop of operations, or a
// call repeated on inputs of one size, touches no fresh page after its first round; a kept
// block that no request takes for a few seconds goes back to the system, and all of them
// do when an allocation fails. A block, fresh or reused, holds unspecified bytes unless
// asked for zeroed.
//
// Two lighter forms serve single elements: a Storage made by holding(v) keeps its one
// double inside itself (no block: a 0-d array made from a value costs no allocation,
// and its element moves with the Storage), and one made by borrowed(p, n) is a window
// on doubles owned by someone who outlives it (the element of a compact array object).
#pragma once
#include <sys/mman.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace tvk {

class Storage {
    static constexpr size_t kBorrowed = SIZE_MAX;

    std::byte* ptr_ = nullptr;
    size_t bytes_ = 0;   // the bytes asked for
    size_t mapped_ = 0;  // the length of the mapping it lies in; 0 for a heap block (its length lies before it), kBorrowed for a window
    double inline_ = 0.0;  // the element of a Storage made by holding()

    static Storage allocate(size_t bytes, bool zero);
    void free_block() noexcept;  // a heap block or a mapping
    std::byte* inline_bytes() noexcept { return reinterpret_cast<std::byte*>(&inline_); }
    bool holds_inline() const noexcept { return ptr_ == reinterpret_cast<const std::byte*>(&inline_); }
    void release() noexcept {
        if (ptr_ && !holds_inline() && mapped_ != kBorrowed) free_block();
        ptr_ = nullptr;
        bytes_ = 0;
        mapped_ = 0;
    }
    // Takes o's contents, leaving o empty; an inline element is copied into this Storage.
    void take(Storage& o) noexcept {
        if (o.holds_inline()) {
            inline_ = o.inline_;
            ptr_ = inline_bytes();
        } else {
            ptr_ = o.ptr_;
        }
        bytes_ = std::exchange(o.bytes_, 0);
        mapped_ = std::exchange(o.mapped_, 0);
        o.ptr_ = nullptr;
    }

public:
    static constexpr size_t huge_threshold_bytes = size_t(4) << 20;
    // Heap blocks from this size on (1,024 doubles) are kept when freed and looked for in the
    // store; the smaller ones are freed to the C library (storage.cpp says why there).
    static constexpr size_t smallest_kept_bytes = size_t(8) << 10;

    Storage() = default;
    // Room for n items of T, uninitialised or all bits zero (std::bad_alloc when impossible).
    template <class T>
    static Storage of(size_t n, bool zero = false) {
        static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= 64);
        if (n > (size_t(PTRDIFF_MAX) >> 1) / sizeof(T)) throw std::bad_alloc();
        return allocate(n * sizeof(T), zero);
    }
    // n doubles, uninitialised / all +0.0.
    static Storage uninitialized(size_t n) { return of<double>(n); }
    static Storage zeroed(size_t n) { return of<double>(n, true); }
    // One double kept inside the Storage: nothing is allocated. Its address changes
    // when the Storage moves, so pointers to it are taken where it finally rests.
    static Storage holding(double value) noexcept {
        Storage s;
        s.inline_ = value;
        s.ptr_ = s.inline_bytes();
        s.bytes_ = sizeof(double);
        return s;
    }
    // A window on n doubles at p that live longer than the Storage; never freed by it.
    static Storage borrowed(double* p, size_t n) noexcept {
        Storage s;
        s.ptr_ = reinterpret_cast<std::byte*>(p);
        s.bytes_ = n * sizeof(double);
        s.mapped_ = kBorrowed;
        return s;
    }

    Storage(Storage&& o) noexcept { take(o); }
    Storage& operator=(Storage&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() { release(); }

    // The block seen as items of T (trivially copyable types only).
    template <class T>
    T* items() noexcept {
        return static_cast<T*>(static_cast<void*>(ptr_));
    }
    template <class T>
    const T* items() const noexcept {
        return static_cast<const T*>(static_cast<const void*>(ptr_));
    }
    template <class T>
    size_t count() const noexcept {
        return bytes_ / sizeof(T);
    }
    size_t bytes() const noexcept { return bytes_; }

    double* data() noexcept { return items<double>(); }
    const double* data() const noexcept { return items<double>(); }
    size_t size() const noexcept { return count<double>(); }
};

// A block of the C allocator (an interpreter object's memory) about to be written whole:
// from 32 MiB on, where the allocator gives every block a fresh mapping of its own, its
// 2 MiB-aligned interior is advised for huge pages, so that writing it faults once per
// 2 MiB rather than once per 4 KiB. Smaller blocks are left alone: they mostly come from
// the allocator's heap, whose pages a block freed before has already brought in.
void advise_huge_pages(void* p, size_t bytes) noexcept;

// The bounds of the kept freed blocks and what they hold now, mappings and heap blocks
// apart, and whether the thread that gives them back after a rest runs (for tests).
struct StorageCacheState {
    size_t blocks, bytes, max_blocks, max_bytes;
    size_t heap_blocks, heap_bytes, heap_max_blocks, heap_max_bytes;
    bool watching;
};
StorageCacheState storage_cache_state();
// How a release waits for the store's lock: as long as it takes, or a moment at most, for
// an allocation that may fail while its caller holds locks of its own (operator new's, the
// interpreter's): a fork holds the store's lock while it waits for the others.
enum class LockWait { Always, Briefly };
// Returns every kept block to the system; the number of bytes that went back (0 also when
// the lock was not had in time).
size_t release_kept_storage(LockWait wait = LockWait::Always);
// No lock of the caller's to let go (retry_after_release).
struct NoLockHeld {
    void lock() noexcept {}
    void unlock() noexcept {}
};
// make() (a pointer, or whether it succeeded: null or false where the system refuses the
// memory), tried once more after the kept blocks went back to the system if any did: what
// they held may be what was missing. Every allocation of the module's that can be refused
// (its blocks, its mappings and threads, the buffers it gives the libraries it calls) goes
// through here before it ends in MemoryError. A lock the caller holds (`held`, with lock()
// and unlock()) is let go while the blocks go back, and taken again before make() is tried
// again (what it guards may have changed meanwhile): a fork may hold the store's lock while
// it waits for the caller's.
template <class Make, class Held = NoLockHeld>
auto retry_after_release(Make&& make, LockWait wait = LockWait::Always, Held&& held = Held{}) {
    auto p = make();
    if (!p) {
        held.unlock();
        const size_t released = release_kept_storage(wait);
        held.lock();
        if (released > 0) p = make();
    }
    return p;
}
// mmap's result as a pointer, null where it failed (for retry_after_release).
inline void* mapped_or_null(void* p) noexcept { return p == MAP_FAILED ? nullptr : p; }
// How long the store must go unused before its kept blocks go back (2 s; for tests).
void set_storage_rest(std::chrono::milliseconds rest);

}  // namespace tvk
