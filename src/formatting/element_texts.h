// The element texts of a whole array, made once in logical order (in parallel
// for large arrays) and read back by position when the cells are laid out, so
// that the width pass and the layout pass share one formatting of each element.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "formatting/format_array.h"
#include "formatting/number_text.h"
#include "core/parallel.h"

namespace tvk {

// `text` preceded by the spaces that make it `width` characters long; returns the length.
inline size_t write_right_aligned(std::string_view text, size_t width, char* out) {
    size_t pad = text.size() < width ? width - text.size() : 0;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text.data(), text.size());
    return pad + text.size();
}

class ElementTexts {
    static constexpr size_t CHUNK_SHIFT = 10;  // 1024 elements: tens of microseconds of work between two checks
    static constexpr size_t CHUNK = size_t(1) << CHUNK_SHIFT;

    // The texts lie one after another in a few blocks, one per piece of the array (a run of
    // chunks that one thread writes), so that a large array's texts cost a few allocations
    // rather than two per chunk: thousands of small blocks took as long to free as to fill
    // under a checking allocator, and a call that a signal ended answered only after freeing
    // them.
    std::vector<RenderedText> pieces_;
    Storage chunk_starts_;  // per chunk: the address of its first text (uintptr_t)
    Storage ends_;          // per element: the end of its text, counted from its chunk's start (uint32_t)
    size_t longest_ = 0;

    const char* chunk_start(size_t c) const {
        return reinterpret_cast<const char*>(chunk_starts_.items<uintptr_t>()[c]);
    }

public:
    // text(x, out) writes the text of element x into out (NUMBER_TEXT_MAX characters)
    // and returns its length; it must not depend on anything but x.
    template <class Text>
    static ElementTexts make(const View& a, Text&& text) {
        ElementTexts t;
        const size_t n = a.size(), chunks = (n + CHUNK - 1) >> CHUNK_SHIFT;
        t.ends_ = Storage::of<uint32_t>(n);
        t.chunk_starts_ = Storage::of<uintptr_t>(chunks);
        // One chunk a piece up to as many pieces as the pool takes at most, runs of chunks past it.
        const size_t per_piece = std::max<size_t>(1, (chunks + PIECES_MOST - 1) / PIECES_MOST);
        const Pieces pieces{chunks, per_piece, (chunks + per_piece - 1) / per_piece};
        t.pieces_.resize(pieces.count);
        std::vector<size_t> longest(pieces.count, 0);
        uint32_t* ends = t.ends_.items<uint32_t>();
        uintptr_t* starts = t.chunk_starts_.items<uintptr_t>();
        pieces.run([&](size_t p, size_t first_chunk, size_t end_chunk) {
            RenderedText& out = t.pieces_[p];
            const size_t begin = first_chunk << CHUNK_SHIFT, end = std::min(n, end_chunk << CHUNK_SHIFT);
            out.reserve_more((end - begin) * 8 + NUMBER_TEXT_MAX);
            size_t most = 0;
            // A chunk's start is kept as an offset while the piece's block may still grow.
            in_checked_blocks(end_chunk - first_chunk, [&](size_t b, size_t e) {
                for (size_t c = first_chunk + b; c < first_chunk + e; ++c) {
                    const size_t chunk_begin = c << CHUNK_SHIFT, chunk_end = std::min(n, chunk_begin + CHUNK);
                    if (c > first_chunk) {
                        // Room for the rest of the piece at the mean length so far and an
                        // eighth more: the block grows at its first chunk if at all.
                        size_t rest = (out.size() / (chunk_begin - begin) + 1) * (end - chunk_begin);
                        out.reserve_more(rest + rest / 8);
                    }
                    const size_t start = out.size();
                    starts[c] = start;
                    size_t i = chunk_begin;
                    for_each_row<1>(a.shape, {&a.strides}, std::array<const double*, 1>{a.ptr}, chunk_begin, chunk_end,
                                    [&](const std::array<const double*, 1>& q, size_t len, const std::array<ptrdiff_t, 1>& s) {
                                        for (size_t k = 0; k < len; ++k, ++i) {
                                            out.reserve_more(NUMBER_TEXT_MAX);
                                            size_t written = text(q[0][ptrdiff_t(k) * s[0]], out.end());
                                            out.grow(written);
                                            ends[i] = uint32_t(out.size() - start);
                                            most = std::max(most, written);
                                        }
                                    });
                }
            }, 1);
            const auto base = reinterpret_cast<uintptr_t>(out.data());
            for (size_t c = first_chunk; c < end_chunk; ++c) starts[c] += base;
            longest[p] = most;
        });
        for (size_t m : longest) t.longest_ = std::max(t.longest_, m);
        return t;
    }

    size_t longest() const { return longest_; }

    std::string_view operator[](size_t i) const {
        const uint32_t* ends = ends_.items<uint32_t>();
        uint32_t begin = i & (CHUNK - 1) ? ends[i - 1] : 0;
        return {chunk_start(i >> CHUNK_SHIFT) + begin, ends[i] - begin};
    }

    // f(text) for every text in logical order, with a check for signals every so many.
    template <class F>
    void for_each(F&& f) const {
        in_checked_blocks(ends_.count<uint32_t>(), [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) f((*this)[i]);
        }, layout_detail::LAYOUT_GROUP_CELLS);
    }
};

// The cell that right-aligns each element's text to one width with spaces; a text
// as wide or wider comes back unchanged.
class RightAlignedCell {
    const ElementTexts& texts_;
    size_t width_;

public:
    static constexpr size_t WIDTH_LIMIT = 65535;
    RightAlignedCell(const ElementTexts& texts, size_t width);
    size_t max_width() const { return std::max(width_, texts_.longest()); }
    size_t operator()(size_t i, char* out) const { return write_right_aligned(texts_[i], width_, out); }
};

// The module's layout of an array whose cells are its texts right-aligned to the
// longest one (width 1 when there are none); a 0-dimensional array is its text alone.
RenderedText format_right_aligned(const Shape& shape, const ElementTexts& texts);

}  // namespace tvk
