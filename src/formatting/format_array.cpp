#include "format_array.h"

#include <unistd.h>

#include <limits>

namespace tvk::layout_detail {

size_t bracket_pairs(const Shape& shape) {
    constexpr size_t most = std::numeric_limits<size_t>::max() / 4;
    size_t pairs = 1, blocks = 1;  // blocks: count of the sub-arrays at the current depth
    for (size_t k = 0; k + 1 < shape.size(); ++k) {
        if (shape[k] == 0) break;
        blocks = shape[k] > most / blocks ? most : blocks * shape[k];
        pairs = std::min(most, pairs + blocks);
    }
    return pairs;
}

size_t physical_memory_bytes() {
    static const size_t bytes = [] {
        long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
        return pages > 0 && page > 0 ? size_t(pages) * size_t(page) : std::numeric_limits<size_t>::max();
    }();
    return bytes;
}

}  // namespace tvk::layout_detail
