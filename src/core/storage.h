// Owned element storage: 64-byte aligned; large blocks come from the kernel
// 2 MiB-aligned with transparent huge pages requested, already zeroed, so the
// threads that first write them also fault their pages in.
#pragma once
#include <cstddef>
#include <utility>

namespace tvk {

class Storage {
    double* ptr_ = nullptr;
    size_t count_ = 0;
    bool mapped_ = false;

    void release() noexcept;

public:
    static constexpr size_t huge_threshold_bytes = size_t(4) << 20;

    Storage() = default;
    // Uninitialised storage for n doubles (throws std::bad_alloc).
    static Storage uninitialized(size_t n);
    // Storage for n doubles, all +0.0.
    static Storage zeroed(size_t n);

    Storage(Storage&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)), count_(std::exchange(o.count_, 0)),
                                    mapped_(std::exchange(o.mapped_, false)) {}
    Storage& operator=(Storage&& o) noexcept {
        if (this != &o) {
            release();
            ptr_ = std::exchange(o.ptr_, nullptr);
            count_ = std::exchange(o.count_, 0);
            mapped_ = std::exchange(o.mapped_, false);
        }
        return *this;
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() { release(); }

    double* data() noexcept { return ptr_; }
    const double* data() const noexcept { return ptr_; }
    size_t size() const noexcept { return count_; }
};

}  // namespace tvk
