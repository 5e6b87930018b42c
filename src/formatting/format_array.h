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
#include <string>
#include <string_view>
#include <vector>

#include "lib/array.h"

namespace tvk {

// Every renderer lays out with indent " ", this line width and separator " ".
inline constexpr size_t FORMAT_LINE_WIDTH = 75;

namespace layout_detail {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

inline std::string_view without_trailing_space(std::string_view s) {
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// A growing text written through a pointer: cells are written in place, without
// the bookkeeping of a string append per piece.
class TextSink {
    std::string buf_;
    size_t size_ = 0;

public:
    // Room for n more characters at end().
    void reserve_more(size_t n) {
        if (buf_.size() - size_ >= n) return;
        buf_.resize(std::max(size_ + n, buf_.size() + buf_.size() / 2));
    }
    char* data() { return buf_.data(); }
    char* end() { return buf_.data() + size_; }
    size_t size() const { return size_; }
    void grow(size_t n) { size_ += n; }  // after writing n characters at end()
    void resize(size_t n) { size_ = n; }  // within what was written or reserved
    void put(char c) {
        reserve_more(1);
        buf_[size_++] = c;
    }
    void put(std::string_view s) {
        reserve_more(s.size());
        std::memcpy(end(), s.data(), s.size());
        size_ += s.size();
    }
    void put(size_t n, char c) {
        reserve_more(n);
        std::memset(end(), c, n);
        size_ += n;
    }
    std::string take() {
        buf_.resize(size_);
        return std::move(buf_);
    }
};

template <class Cell>
class Writer {
    const Shape& shape_;
    const Cell& cell_;
    std::string_view separator_, separator_trimmed_;
    std::vector<std::string> indents_;  // indent of each nesting depth: one more space per level
    TextSink out_;
    size_t position_ = 0;

public:
    Writer(const Shape& shape, std::string_view indent, const Cell& cell, std::string_view separator)
        : shape_(shape), cell_(cell), separator_(separator), separator_trimmed_(without_trailing_space(separator)) {
        for (size_t k = 0; k < shape.size(); ++k) indents_.emplace_back(indent).append(k, ' ');
        // Close to the final length when the cells share one width, as the module's do.
        size_t n = checked_size(shape);
        out_.reserve_more(n * (cell.max_width() + separator.size()) / 8 * 9 + 64);
    }

    // The text of the block that starts at `axis`, less its first indent (which the
    // caller either drops, at the start of its own block, or has written).
    void block(size_t axis, size_t width) {
        const std::string& indent = indents_[axis];
        size_t count = shape_[axis];
        size_t dims = shape_.size() - axis;
        out_.put('[');
        if (dims == 1) {
            row(count, indent, width);
        } else {
            size_t sub_width = width ? width - 1 : 0;
            for (size_t i = 0; i < count; ++i) {
                if (i) out_.put(indent);
                block(axis + 1, sub_width);
                if (i + 1 < count) {
                    out_.put(separator_trimmed_);
                    out_.put(dims - 1, '\n');
                }
            }
        }
        out_.put(']');
    }

    // The first cell alone, for a 0-dimensional array.
    void single() {
        out_.reserve_more(cell_.max_width());
        out_.grow(cell_(position_++, out_.end()));
    }

    std::string take() { return out_.take(); }

private:
    void row(size_t count, const std::string& indent, size_t width) {
        size_t reserve = std::max(separator_trimmed_.size(), size_t(1));
        size_t limit = width > reserve ? width - reserve : 0;
        size_t line_length = indent.size();  // the indent counts, written or not
        size_t line_begin = out_.size();
        size_t room = cell_.max_width() + separator_.size() + indent.size() + 1;
        for (size_t i = 0; i < count; ++i) {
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

}  // namespace layout_detail

// Bracketed text of an array of the given shape. A 0-dimensional array is its cell
// alone; empty dimensions give "[]" rows.
template <class Cell>
std::string format_array(const Shape& shape, std::string_view indent, size_t line_width, const Cell& cell,
                         std::string_view separator) {
    layout_detail::Writer<Cell> writer(shape, indent, cell, separator);
    if (shape.empty()) writer.single();
    else writer.block(0, line_width);
    return writer.take();
}

}  // namespace tvk
