/*
 * Lays out and moves the elements that the lane drivers work on. An axis is checked and split into
 * outer, len and inner counts, elements are brought into row-major order, and pages of large fresh
 * blocks are faulted in before or beside their writer.
 */
#include "core/lanes.h"

#include <sys/mman.h>

#include <cstring>

#include "core/record.h"

namespace tvk {

size_t normalize_axis(int64_t axis, size_t ndim) {
    int64_t k = axis < 0 ? axis + int64_t(ndim) : axis;
    // With ndim 3, axis -1 becomes 2, while -4 becomes -1 and throws.
    if (k < 0 || uint64_t(k) >= ndim) throw_value_error("Axis out of bounds");
    return size_t(k);
}

Shape shape_without_axis(const Shape& shape, size_t axis) {
    Shape out;
    for (size_t i = 0; i < shape.size(); ++i)
        if (i != axis) out.push_back(shape[i]);
    return out;
}

// Shape {2, 3, 4} at axis 1 gives outer 2, len 3, inner 4; axis must be below the shape's size.
Lanes lanes_along(const Shape& shape, size_t axis) {
    Lanes g;
    g.len = shape[axis];
    for (size_t i = 0; i < axis; ++i) g.outer *= shape[i];
    for (size_t i = axis + 1; i < shape.size(); ++i) g.inner *= shape[i];
    return g;
}

void copy_logical(const Array& a, double* out) {
    size_t n = a.size();
    if (n == 0) return;
    if (a.is_row_major()) {
        const double* in = a.origin();
        auto run = [&](size_t b, size_t e) { std::memcpy(out + b, in + b, (e - b) * sizeof(double)); };
        split_range(n, Cost::Cheap, run);
        return;
    }
    copy_view_elements(a.view(), out);
}

void prefault_pages(double* p, size_t n) {
    if (!goes_parallel(n, Cost::Cheap)) return;
    // Populating a page that is already present is a no-op and never changes its
    // contents, so other work may write anywhere meanwhile. Failure (an old kernel)
    // only loses the speed-up.
    constexpr uintptr_t chunk = uintptr_t(2) << 20;
    uintptr_t begin = reinterpret_cast<uintptr_t>(p) & ~(chunk - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(p + n);
    // A 4 MiB block at 3 MiB has begin 2 and end 7 MiB, so 3 chunks; clamping trims the first to
    // 3..4 MiB and the last to 6..7.
    size_t chunks = (end - begin + chunk - 1) / chunk;
    parallel_each(chunks, [&](size_t c) {
        uintptr_t lo = std::max(begin + c * chunk, reinterpret_cast<uintptr_t>(p));
        uintptr_t hi = std::min(begin + (c + 1) * chunk, end);
        uintptr_t page_lo = lo & ~uintptr_t(4095);
        madvise(reinterpret_cast<void*>(page_lo), hi - page_lo, MADV_POPULATE_WRITE);
    });
}

void prefault_pages_async(double* p, size_t n, void (*body)(void*), void* context) {
    if (!goes_parallel(n, Cost::Cheap)) return body(context);
    alongside([&] { prefault_pages(p, n); }, [&] { body(context); });
}

RowMajor::RowMajor(const Array& a) {
    if (a.is_row_major()) {
        // Borrowed, not copied: a's storage must outlive the reads through data().
        ptr_ = a.origin();
        return;
    }
    copy_ = Array::uninitialized(a.shape());
    copy_logical(a, copy_->origin());
    ptr_ = copy_->origin();
}

}  // namespace tvk
