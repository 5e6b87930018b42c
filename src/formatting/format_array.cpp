/*
 * Computes, without writing anything, how many characters of brackets and gaps a shape needs, so
 * that format_array can refuse a text beyond half of physical memory.
 */
#include "formatting/format_array.h"

#include <unistd.h>

#include <limits>

namespace tvk::layout_detail {

size_t structure_length(const Shape& shape, size_t indent, size_t separator_trimmed) {
    // Adding two values capped at a quarter of the range cannot wrap.
    constexpr size_t most = std::numeric_limits<size_t>::max() / 4;
    auto times = [most](size_t a, size_t b) { return b && a > most / b ? most : std::min(most, a * b); };
    size_t length = 0, blocks = 1;  // blocks: count of the sub-arrays at the current depth
    size_t d = shape.size();
    for (size_t k = 0; k < d; ++k) {
        length = std::min(most, length + times(2, blocks));
        // No deeper brackets exist below an empty dimension, and shape[k] - 1 would wrap.
        if (shape[k] == 0) break;
        if (k + 1 < d) {
            size_t gap = separator_trimmed + (d - k - 1) + indent + k;
            length = std::min(most, length + times(times(blocks, shape[k] - 1), gap));
        }
        blocks = times(blocks, shape[k]);
    }
    return length;
}

size_t physical_memory_bytes() {
    static const size_t bytes = [] {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        // If sysconf fails, the largest value makes format_array refuse nothing.
        return pages > 0 && page > 0 ? size_t(pages) * size_t(page) : std::numeric_limits<size_t>::max();
    }();
    return bytes;
}

}  // namespace tvk::layout_detail
