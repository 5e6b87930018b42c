// Owned storage: a block of bytes, 64-byte aligned, seen through typed views (the
// elements of an array, the characters of a text, a scratch of keys). Blocks of 4 MiB
// and more come from the kernel 2 MiB-aligned with transparent huge pages requested;
// when freed they are kept, bounded, for later requests of a fitting size, so that a
// steady loop of operations touches no fresh page after its first round. A block,
// fresh or reused, holds unspecified bytes unless asked for zeroed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace tvk {

class Storage {
    std::byte* ptr_ = nullptr;
    size_t bytes_ = 0;   // the bytes asked for
    size_t mapped_ = 0;  // the length of the mapping it lies in; 0 for a heap block

    static Storage allocate(size_t bytes, bool zero);
    void release() noexcept;

public:
    static constexpr size_t huge_threshold_bytes = size_t(4) << 20;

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

    Storage(Storage&& o) noexcept
        : ptr_(std::exchange(o.ptr_, nullptr)), bytes_(std::exchange(o.bytes_, 0)), mapped_(std::exchange(o.mapped_, 0)) {}
    Storage& operator=(Storage&& o) noexcept {
        if (this != &o) {
            release();
            ptr_ = std::exchange(o.ptr_, nullptr);
            bytes_ = std::exchange(o.bytes_, 0);
            mapped_ = std::exchange(o.mapped_, 0);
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

// The bound of the kept freed blocks, and how many bytes they hold now (for tests).
struct StorageCacheState {
    size_t blocks, bytes, max_blocks, max_bytes;
};
StorageCacheState storage_cache_state();
// Returns every kept block to the system.
void release_kept_storage();

}  // namespace tvk
