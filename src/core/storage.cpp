#include "core/storage.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tvk {

namespace {
constexpr size_t kAlign = 64;
constexpr size_t kHugePage = size_t(2) << 20;

double* map_huge(size_t bytes) {
    size_t len = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = mmap(nullptr, len + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    // Trim the slack on both sides so the block is exactly [aligned, aligned + len).
    if (aligned > start) munmap(raw, aligned - start);
    uintptr_t end = start + len + kHugePage;
    if (end > aligned + len) munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    return reinterpret_cast<double*>(aligned);
}

size_t mapped_length(size_t count) {
    size_t bytes = count * sizeof(double);
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

Storage Storage::uninitialized(size_t n) {
    Storage s;
    if (n == 0) return s;
    if (n > (size_t(PTRDIFF_MAX) - kHugePage) / sizeof(double)) throw std::bad_alloc();
    size_t bytes = n * sizeof(double);
    if (bytes >= huge_threshold_bytes) {
        s.ptr_ = map_huge(bytes);
        s.mapped_ = true;
    } else {
        void* p = std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign);
        if (!p) throw std::bad_alloc();
        s.ptr_ = static_cast<double*>(p);
    }
    s.count_ = n;
    return s;
}

Storage Storage::zeroed(size_t n) {
    Storage s = uninitialized(n);
    if (!s.mapped_ && n) std::memset(s.ptr_, 0, n * sizeof(double));  // fresh mappings are zero already
    return s;
}

void Storage::release() noexcept {
    if (!ptr_) return;
    if (mapped_)
        munmap(ptr_, mapped_length(count_));
    else
        std::free(ptr_);
    ptr_ = nullptr;
    count_ = 0;
    mapped_ = false;
}

}  // namespace tvk
