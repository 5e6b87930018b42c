// Stream compaction in two passes over fixed pieces: the kept items of each piece are
// counted, the counts summed into each piece's first output rank, and every piece then
// writes its kept items from there. Pieces depend on the length alone, so the output
// (the kept items in increasing order) never depends on how the pool runs them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/parallel.h"

namespace tvk {

class Compaction {
public:
    static constexpr size_t piece = size_t(1) << 16;

    // Counts the positions i in [0, n) with keep(i) true.
    template <class Keep>
    Compaction(size_t n, Keep&& keep) : n_(n), starts_((n + piece - 1) / piece + 1, 0) {
        size_t pieces = starts_.size() - 1;
        auto count = [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) {
                size_t c = 0, end = std::min(n_, (p + 1) * piece);
                for (size_t i = p * piece; i < end; ++i) c += keep(i) ? 1 : 0;
                starts_[p + 1] = c;
            }
        };
        run_pieces(pieces, goes_parallel(n, Cost::Cheap), count);
        for (size_t p = 0; p < pieces; ++p) starts_[p + 1] += starts_[p];
    }

    size_t total() const { return starts_.back(); }

    // Calls emit(i, k) for every kept position i, k being its rank among the kept ones;
    // within a piece the calls come in increasing i.
    template <class Keep, class Emit>
    void emit(Keep&& keep, Emit&& emit) const {
        size_t pieces = starts_.size() - 1;
        auto run = [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) {
                size_t k = starts_[p], end = std::min(n_, (p + 1) * piece);
                if (k == starts_[p + 1]) continue;
                for (size_t i = p * piece; i < end; ++i)
                    if (keep(i)) emit(i, k++);
            }
        };
        run_pieces(pieces, goes_parallel(n_, Cost::Cheap), run);
    }

private:
    size_t n_;
    std::vector<size_t> starts_;
};

}  // namespace tvk
