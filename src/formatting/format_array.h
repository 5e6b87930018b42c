// The layout engine of every array text: one pair of brackets per dimension, the
// cells of a row separated and wrapped at a line width, blocks of higher
// dimensions separated by line feeds. What a cell looks like is the caller's
// business: `cell(position, out)` appends the cell of the element at that logical
// (row-major) position, already brought to its common width; the engine asks for
// every cell exactly once, in logical order.
#pragma once
#include <algorithm>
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

template <class Cell>
class Writer {
    const Shape& shape_;
    Cell& cell_;
    std::string_view separator_, separator_trimmed_;
    std::vector<std::string> indents_;  // indent of each nesting depth: one more space per level
    std::string& out_;
    std::string cell_text_;
    size_t position_ = 0;
    size_t total_;

public:
    Writer(const Shape& shape, std::string_view indent, Cell& cell, std::string_view separator, std::string& out)
        : shape_(shape), cell_(cell), separator_(separator), separator_trimmed_(without_trailing_space(separator)),
          out_(out), total_(checked_size(shape)) {
        for (size_t k = 0; k < shape.size(); ++k) indents_.emplace_back(indent).append(k, ' ');
    }

    // The text of the block that starts at `axis`, less its first indent (which the
    // caller either drops, at the start of its own block, or has written).
    void block(size_t axis, size_t width) {
        const std::string& indent = indents_[axis];
        size_t count = shape_[axis];
        size_t dims = shape_.size() - axis;
        out_ += '[';
        if (dims == 1) {
            row(count, indent, width);
        } else {
            size_t sub_width = width ? width - 1 : 0;
            for (size_t i = 0; i < count; ++i) {
                if (i) out_ += indent;
                block(axis + 1, sub_width);
                if (i + 1 < count) {
                    out_ += separator_trimmed_;
                    out_.append(dims - 1, '\n');
                }
            }
        }
        out_ += ']';
    }

    // The first cell alone, for a 0-dimensional array.
    void single() { next_cell(); out_ += cell_text_; }

private:
    void next_cell() {
        cell_text_.clear();
        cell_(position_++, cell_text_);
    }

    void row(size_t count, const std::string& indent, size_t width) {
        size_t reserve = std::max(separator_trimmed_.size(), size_t(1));
        size_t limit = width > reserve ? width - reserve : 0;
        size_t line_length = indent.size();  // the indent counts, written or not
        size_t line_begin = out_.size();
        for (size_t i = 0; i < count; ++i) {
            next_cell();
            if (position_ == 1) out_.reserve(out_.size() + (total_ + 1) * (cell_text_.size() + separator_.size()) * 17 / 16);
            if (line_length > indent.size() && line_length + cell_text_.size() > limit) {
                while (out_.size() > line_begin && is_space(out_.back())) out_.pop_back();
                out_ += '\n';
                out_ += indent;
                line_length = indent.size();
                line_begin = out_.size();
            }
            out_ += cell_text_;
            line_length += cell_text_.size();
            if (i + 1 < count) {
                out_ += separator_;
                line_length += separator_.size();
            }
        }
    }
};

}  // namespace layout_detail

// Bracketed text of an array of the given shape. A 0-dimensional array is its cell
// alone; empty dimensions give "[]" rows.
template <class Cell>
std::string format_array(const Shape& shape, std::string_view indent, size_t line_width, Cell&& cell,
                         std::string_view separator) {
    std::string out;
    layout_detail::Writer<std::remove_reference_t<Cell>> writer(shape, indent, cell, separator, out);
    if (shape.empty()) writer.single();
    else writer.block(0, line_width);
    return out;
}

}  // namespace tvk
