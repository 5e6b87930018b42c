// The layout engine of every array text: one pair of brackets per dimension, the
// cells of a row separated and wrapped at a line width, blocks of higher
// dimensions separated by line feeds. What a cell looks like is the caller's
// business. A cell formatter offers
//     size_t max_width() const;                   // no cell is longer
//     size_t operator()(size_t position, char* out) const;
// where the call writes the cell of the element at that logical (row-major)
// position, already brought to its common width, and returns its length. The
// engine asks for every cell exactly once, in logical order.
#pragma once
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/array.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/storage.h"

namespace tvk {

// Every renderer lays out with indent " ", this line width and separator " ".
inline constexpr size_t FORMAT_LINE_WIDTH = 75;

namespace layout_detail {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

inline std::string_view without_trailing_space(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A large array lays out its first-axis blocks on the pool in groups of this many cells
// at least; a long layout checks for signals as often.
inline constexpr size_t LAYOUT_GROUP_CELLS = 16384;

// Characters of the text of an array of this shape outside its rows: the brackets and
// the gaps between blocks (saturating).
size_t structure_length(const Shape& shape, size_t indent, size_t separator_trimmed);
size_t physical_memory_bytes();

}  // namespace layout_detail

// A rendered text in one block of storage, written through a pointer. Its memory
// is never zero-filled first, and a large text gets huge pages, so writing it
// costs few page faults.
class RenderedText {
    Storage storage_;
    size_t size_ = 0;

    size_t capacity() const { return storage_.count<char>(); }

public:
    RenderedText() = default;
    static RenderedText of(std::string_view s) {
        RenderedText t;
        t.put(s);
        return t;
    }
    std::string_view view() const { return {data(), size_}; }
    std::string str() const { return std::string(view()); }
    size_t size() const { return size_; }
    const char* data() const { return storage_.items<char>(); }
    char* data() { return storage_.items<char>(); }

    // Room for n more characters at end().
    void reserve_more(size_t n) {
        if (capacity() - size_ >= n) return;
        size_t want = std::max(size_ + n, capacity() + capacity() / 2);
        Storage grown = Storage::of<char>(want);
        if (size_) std::memcpy(grown.items<char>(), data(), size_);
        storage_ = std::move(grown);
    }
    char* end() { return data() + size_; }
    void grow(size_t n) { size_ += n; }   // after writing n characters at end()
    void resize(size_t n) { size_ = n; }  // within what was written or reserved
    void put(char c) {
        reserve_more(1);
        data()[size_++] = c;
    }
    void put(std::string_view s) {
        if (s.empty()) return;
        reserve_more(s.size());
        std::memcpy(end(), s.data(), s.size());
        size_ += s.size();
    }
    void put(size_t n, char c) {
        reserve_more(n);
        std::memset(end(), c, n);
        size_ += n;
    }
};

namespace layout_detail {

template <class Cell>
class Writer {
    const Shape& shape_;
    const Cell& cell_;
    std::string_view separator_, separator_trimmed_;
    size_t indent_size_;
    std::string spaces_;  // the indent, then one space per level: the indent of depth k is a prefix
    RenderedText out_;
    size_t position_;
    std::vector<size_t> opened_;  // per depth: blocks begun in the block open at that depth
    CheckedSteps cells_{LAYOUT_GROUP_CELLS};  // a long layout ends between two cells

public:
    // Lays out about `cells` cells from logical position `first` on.
    // `structure`: characters of brackets and gaps, when known.
    Writer(const Shape& shape, std::string_view indent, const Cell& cell, std::string_view separator, size_t first,
           size_t cells, size_t structure = 0)
        : shape_(shape), cell_(cell), separator_(separator), separator_trimmed_(without_trailing_space(separator)),
          indent_size_(indent.size()), spaces_(indent), position_(first), opened_(shape.size(), 0) {
        // One string for every depth keeps deep arrays linear in memory.
        spaces_.append(shape.size(), ' ');
        // Close to the final length when the cells share one width, as the module's do.
        size_t per_cell = cell.max_width() + separator.size() + 1;
        if (cells < (size_t(1) << 48) / per_cell) out_.reserve_more(cells * per_cell + structure + 64);
    }

    std::string_view indent(size_t axis) const { return std::string_view(spaces_).substr(0, indent_size_ + axis); }

    // What stands between two blocks at `axis`: the separator without its trailing white
    // space, one line feed per dimension of the blocks, then the indent of the next block.
    static void put_between(RenderedText& out, std::string_view separator_trimmed, size_t newlines,
                            std::string_view indent) {
        out.put(separator_trimmed);
        out.put(newlines, '\n');
        out.put(indent);
    }
    void between(size_t axis) { put_between(out_, separator_trimmed_, shape_.size() - axis - 1, indent(axis)); }

    // The text of the block that starts at axis `top`, less its first indent: at the start
    // of the enclosing block's text it is dropped, elsewhere `between` has written it.
    // Walked with a counter per open bracket instead of recursion, so that the depth of
    // an array never decides the depth of the stack.
    void block(size_t top, size_t width) {
        size_t last = shape_.size() - 1, axis = top;
        opened_[top] = 0;
        out_.put('[');
        for (;;) {
            if (axis == last) {
                row(shape_[axis], indent(axis), width > axis - top ? width - (axis - top) : 0);
            } else if (opened_[axis] < shape_[axis]) {
                if (opened_[axis]++) between(axis);
                opened_[++axis] = 0;
                out_.put('[');
                continue;
            }
            out_.put(']');
            if (axis == top) return;
            --axis;
        }
    }

    // Blocks [begin, end) along the first axis, joined as block(0) joins them.
    void top_blocks(size_t begin, size_t end, size_t line_width) {
        for (size_t i = begin; i < end; ++i) {
            if (i > begin) between(0);
            block(1, line_width ? line_width - 1 : 0);
        }
    }

    // The first cell alone, for a 0-dimensional array.
    void single() {
        out_.reserve_more(cell_.max_width());
        out_.grow(cell_(position_++, out_.end()));
    }

    RenderedText take() { return std::move(out_); }

private:
    void row(size_t count, std::string_view indent, size_t width) {
        size_t reserve = std::max(separator_trimmed_.size(), size_t(1));
        size_t limit = width > reserve ? width - reserve : 0;
        size_t line_length = indent.size();  // the indent counts, written or not
        size_t line_begin = out_.size();
        size_t room = cell_.max_width() + separator_.size() + indent.size() + 1;
        for (size_t i = 0; i < count; ++i) {
            cells_.step();
            out_.reserve_more(room);
            size_t at = out_.size();
            size_t len = cell_(position_++, out_.data() + at);
            if (line_length > indent.size() && line_length + len > limit) {
                // Close the line without its trailing white space; the cell moves to the next line.
                char* d = out_.data();
                size_t keep = at;
                while (keep > line_begin && is_space(d[keep - 1])) --keep;
                d[keep] = '\n';
                std::memmove(d + keep + 1 + indent.size(), d + at, len);
                std::memcpy(d + keep + 1, indent.data(), indent.size());
                out_.resize(keep + 1 + indent.size());
                line_length = indent.size();
                line_begin = out_.size();
            }
            out_.grow(len);
            line_length += len;
            if (i + 1 < count) {
                std::memcpy(out_.end(), separator_.data(), separator_.size());
                out_.grow(separator_.size());
                line_length += separator_.size();
            }
        }
    }
};

// The whole layout on the calling thread.
template <class Cell>
RenderedText format_sequential(const Shape& shape, std::string_view indent, size_t line_width, const Cell& cell,
                               std::string_view separator, size_t structure = 0) {
    Writer<Cell> writer(shape, indent, cell, separator, 0, checked_size(shape), structure);
    if (shape.empty()) writer.single();
    else writer.block(0, line_width);
    return writer.take();
}

// The blocks along the first axis laid out in groups on the worker pool, joined in order;
// the same text as format_sequential (two or more dimensions).
template <class Cell>
RenderedText format_in_parallel(const Shape& shape, std::string_view indent, size_t line_width, const Cell& cell,
                                std::string_view separator) {
    size_t total = checked_size(shape), blocks = shape[0], per_block = total / blocks;
    // As many groups as the pool takes pieces at most: each group's text is a block of its own,
    // and thousands of them took as long to free as to fill under a checking allocator.
    size_t groups = std::min({std::max(total / LAYOUT_GROUP_CELLS, size_t(1)), blocks, PIECES_MOST});
    std::vector<RenderedText> parts(groups);
    parallel_each(groups, [&](size_t g) {
        size_t begin = blocks * g / groups, end = blocks * (g + 1) / groups;
        Writer<Cell> writer(shape, indent, cell, separator, begin * per_block, (end - begin) * per_block);
        writer.top_blocks(begin, end, line_width);
        parts[g] = writer.take();
    });
    std::string_view separator_trimmed = without_trailing_space(separator);
    size_t length = 2 + (groups - 1) * (separator_trimmed.size() + shape.size() - 1 + indent.size());
    for (const RenderedText& p : parts) length += p.size();
    RenderedText out;
    out.reserve_more(length);
    out.put('[');
    CheckedSteps copied(CHECK_EVERY_BYTES);
    for (size_t g = 0; g < groups; ++g) {
        copied.step(parts[g].size());
        if (g) Writer<Cell>::put_between(out, separator_trimmed, shape.size() - 1, indent);
        out.put(parts[g].view());
    }
    out.put(']');
    return out;
}

}  // namespace layout_detail

// Bracketed text of an array of the given shape. A 0-dimensional array is its cell
// alone; empty dimensions give "[]" rows. The blocks along the first axis of a large
// array are laid out in groups on the worker pool.
template <class Cell>
RenderedText format_array(const Shape& shape, std::string_view indent, size_t line_width, const Cell& cell,
                          std::string_view separator) {
    // An empty array with long leading axes needs no element memory but can ask for
    // more brackets and gaps than the machine holds: refuse before writing any. The
    // text is held twice at the end (here and in the caller's string).
    size_t structure =
        layout_detail::structure_length(shape, indent.size(), layout_detail::without_trailing_space(separator).size());
    if (structure > layout_detail::physical_memory_bytes() / 2) throw std::bad_alloc();
    if (shape.size() >= 2 && shape[0] >= 2 && goes_parallel(checked_size(shape), Cost::Layout))
        return layout_detail::format_in_parallel(shape, indent, line_width, cell, separator);
    return layout_detail::format_sequential(shape, indent, line_width, cell, separator, structure);
}

}  // namespace tvk
