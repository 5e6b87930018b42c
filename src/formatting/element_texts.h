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
    static constexpr size_t CHUNK_SHIFT = 10;  // 1024 elements: tens of microseconds of work per task
    static constexpr size_t CHUNK = size_t(1) << CHUNK_SHIFT;

    struct Chunk {
        std::string chars;
        std::vector<uint32_t> ends;  // end of each text in `chars`
        size_t longest = 0;
    };
    std::vector<Chunk> chunks_;
    size_t longest_ = 0;

public:
    // text(x, out) writes the text of element x into out (NUMBER_TEXT_MAX characters)
    // and returns its length; it must not depend on anything but x.
    template <class Text>
    static ElementTexts make(const View& a, Text&& text) {
        ElementTexts t;
        size_t n = a.size();
        t.chunks_.resize((n + CHUNK - 1) >> CHUNK_SHIFT);
        auto fill = [&](size_t c) {
            Chunk& chunk = t.chunks_[c];
            size_t begin = c << CHUNK_SHIFT, end = std::min(n, begin + CHUNK);
            chunk.ends.reserve(end - begin);
            chunk.chars.reserve((end - begin) * 8);
            char buf[NUMBER_TEXT_MAX];
            for_each_row<1>(a.shape, {&a.strides}, std::array<const double*, 1>{a.ptr}, begin, end,
                            [&](const std::array<const double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                                for (size_t i = 0; i < len; ++i) {
                                    size_t k = text(p[0][ptrdiff_t(i) * s[0]], buf);
                                    chunk.chars.append(buf, k);
                                    chunk.ends.push_back(uint32_t(chunk.chars.size()));
                                    chunk.longest = std::max(chunk.longest, k);
                                }
                            });
        };
        if (t.chunks_.size() > 1) parallel_each(t.chunks_.size(), fill);
        else if (n) fill(0);
        for (const Chunk& c : t.chunks_) t.longest_ = std::max(t.longest_, c.longest);
        return t;
    }

    size_t longest() const { return longest_; }

    std::string_view operator[](size_t i) const {
        const Chunk& c = chunks_[i >> CHUNK_SHIFT];
        size_t j = i & (CHUNK - 1);
        uint32_t begin = j ? c.ends[j - 1] : 0;
        return {c.chars.data() + begin, c.ends[j] - begin};
    }

    // f(text) for every text in logical order, with a check for signals every so many.
    template <class F>
    void for_each(F&& f) const {
        in_checked_blocks(chunks_.size(), [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) {
                const Chunk& c = chunks_[k];
                uint32_t begin = 0;
                for (uint32_t end : c.ends) {
                    f(std::string_view(c.chars.data() + begin, end - begin));
                    begin = end;
                }
            }
        }, layout_detail::LAYOUT_GROUP_CELLS / CHUNK);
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
