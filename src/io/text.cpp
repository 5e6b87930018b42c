#include "io/text.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/lanes.h"
#include "core/numbers.h"
#include "core/storage.h"
#include "io/files.h"

namespace tvk {

namespace {

uint32_t code_point(const unsigned char* s, size_t len) {
    if (len == 1) return s[0];
    uint32_t cp = len == 2 ? s[0] & 0x1F : len == 3 ? s[0] & 0x0F : s[0] & 0x07;
    for (size_t i = 1; i < len; ++i) cp = cp << 6 | (s[i] & 0x3F);
    return cp;
}

// The Unicode White_Space characters.
constexpr bool is_white(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white space character at the start of s (valid UTF-8), else 0.
size_t white_at(std::string_view s) {
    if (s.empty()) return 0;
    auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (p[0] < 0x80) return is_white(p[0]) ? 1 : 0;
    size_t len = utf8_length(p, s.size());
    return len && is_white(code_point(p, len)) ? len : 0;
}

// Length of the white space character that ends s, else 0.
size_t white_before_end(std::string_view s) {
    size_t start = s.size();
    while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80 && s.size() - start < 3) --start;
    if (start > 0) --start;
    size_t len = white_at(s.substr(start));
    return len == s.size() - start ? len : 0;
}

std::string_view trim(std::string_view s) {
    while (size_t n = white_at(s)) s.remove_prefix(n);
    while (size_t n = white_before_end(s)) s.remove_suffix(n);
    return s;
}

bool equals_ignoring_case(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (char(s[i] | 0x20) != lower[i]) return false;
    return true;
}

// A number as the format accepts it: sign, digits with an optional point and fraction
// (one digit at least), an optional exponent; or inf, infinity, nan in any case.
std::optional<double> parse_number(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) return negative ? -INFINITY : INFINITY;
    if (equals_ignoring_case(s, "nan")) return negative ? -NAN : NAN;
    size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        size_t k = j;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        if (k == j) return std::nullopt;
        i = k;
    }
    if (i != s.size()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the range: infinity or zero, as correctly rounded.
        std::string text(s);
        v = std::strtod(text.c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

bool integer_format(const std::string& fmt) { return fmt.find("%d") != std::string::npos || fmt.find("%i") != std::string::npos; }

// The longest text of one value ("-2.2250738585072014e-308" has 24 bytes).
constexpr size_t TEXT_VALUE_MAX = 32;

// Writes the text of one value at `out` and returns its end: the integer it truncates to
// (saturating, NaN 0), or the shortest exponent form ("1e0", "-2.5e0", "NaN", "-inf").
char* format_text_value(char* out, bool integer, double v) {
    if (integer) return std::to_chars(out, out + TEXT_VALUE_MAX, saturating_int64(v)).ptr;
    std::string_view word = std::isnan(v) ? "NaN" : std::isinf(v) ? (v < 0 ? "-inf" : "inf") : "";
    if (!word.empty()) return std::copy(word.begin(), word.end(), out);
    char digits[TEXT_VALUE_MAX];
    char* end = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific).ptr;
    char* e = std::find(digits, end, 'e');
    out = std::copy(digits, e, out);
    *out++ = 'e';
    const char* exp = e + 1;
    if (*exp == '-') *out++ = '-';
    if (*exp == '+' || *exp == '-') ++exp;
    while (end - exp > 1 && *exp == '0') ++exp;
    return std::copy(exp, static_cast<const char*>(end), out);
}

// The lines of a text file of `rows` rows of `cols` values, made a chunk at a time into a
// string whose capacity holds IO_CHUNK_BYTES, the delimiter and one value more: filling it
// allocates nothing.
class TextLines {
    const double* v_;
    size_t rows_, cols_;
    bool integer_;
    const std::string& delimiter_;
    size_t r_ = 0, c_ = 0;

public:
    TextLines(const double* v, size_t rows, size_t cols, bool integer, const std::string& delimiter)
        : v_(v), rows_(rows), cols_(cols), integer_(integer), delimiter_(delimiter) {}
    bool done() const { return r_ >= rows_; }
    // Appends to `out` until it holds a chunk or every line is in.
    void fill(std::string& out) {
        char value[TEXT_VALUE_MAX];
        while (r_ < rows_ && out.size() < IO_CHUNK_BYTES) {
            if (c_ == cols_) {
                out += '\n';
                ++r_;
                c_ = 0;
                continue;
            }
            if (c_) out += delimiter_;
            out.append(value, format_text_value(value, integer_, v_[r_ * cols_ + c_]));
            ++c_;
        }
    }
};

}  // namespace

void save_text(const std::string& path, const NdArray& a, const std::string& fmt, const std::string& delimiter) {
    if (a.is_complex()) throw_value_error("save_text writes real arrays only: save the real and imaginary parts apart");
    const Array& data = a.data;
    RowMajor elements(data);
    size_t n = data.size();
    size_t nd = data.ndim();
    size_t rows = nd == 2 ? data.shape()[0] : nd == 1 ? 1 : n;
    size_t cols = nd == 2 ? data.shape()[1] : nd == 1 ? n : 1;
    auto lines = [&, integer = integer_format(fmt)] { return TextLines(elements.data(), rows, cols, integer, delimiter); };
    std::string chunk;
    chunk.reserve(IO_CHUNK_BYTES + delimiter.size() + TEXT_VALUE_MAX);
    OutputFile file(path);
    std::optional<uint64_t> size;
    if (file.in_place()) {  // the old content stays until the whole size is known and reserved
        uint64_t total = 0;
        for (TextLines counting = lines(); !counting.done(); file.checkpoint()) {
            chunk.clear();
            counting.fill(chunk);
            total += chunk.size();
        }
        size = total;
    }
    TextLines text = lines();
    chunk.clear();
    text.fill(chunk);
    file.begin(size);
    for (;;) {
        file.write(chunk);
        if (text.done()) break;
        file.checkpoint();
        chunk.clear();
        text.fill(chunk);
    }
    file.commit();
}

namespace {

[[noreturn]] void invalid_utf8() { throw_value_error("stream did not contain valid UTF-8"); }

// Length of the character that starts at s (its first byte 0x80 or more) when the bytes up to
// `end` hold it whole; 0 when they hold only its start and more text follows. Not UTF-8 is
// ValueError.
size_t char_length(const char* s, const char* end, bool eof) {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    size_t need = (p[0] >> 5) == 0x6 ? 2 : (p[0] >> 4) == 0xE ? 3 : (p[0] >> 3) == 0x1E ? 4 : 1;
    size_t have = size_t(end - s);
    if (need > have && !eof) return 0;
    size_t len = utf8_length(p, have);
    if (!len) invalid_utf8();
    return len;
}

bool white_char(const char* s, size_t len) { return is_white(code_point(reinterpret_cast<const unsigned char*>(s), len)); }

// The bytes as the scanner's loops tell them apart: the white space of ASCII but the line
// ends, the line ends ("\n" and "\r"), the start or rest of a longer character, and
// everything else.
enum ByteKind : uint8_t { PLAIN, SPACE, NEWLINE, HIGH };
constexpr std::array<uint8_t, 256> BYTE_KINDS = [] {
    std::array<uint8_t, 256> kinds{};
    for (int c = 0; c < 256; ++c)
        kinds[size_t(c)] = c >= 0x80                ? HIGH
                           : c == '\n' || c == '\r' ? NEWLINE
                           : is_white(uint32_t(c))  ? SPACE
                                                    : PLAIN;
    return kinds;
}();
uint8_t kind_of(char c) { return BYTE_KINDS[static_cast<unsigned char>(c)]; }

// The first line end ("\n" or "\r") in [s, end), or null.
const char* find_line_end(const char* s, const char* end) {
    auto* lf = static_cast<const char*>(std::memchr(s, '\n', size_t(end - s)));
    auto* cr = static_cast<const char*>(std::memchr(s, '\r', size_t((lf ? lf : end) - s)));
    return cr ? cr : lf;
}

// A cell's number: the plain decimal forms straight through from_chars, which takes exactly
// those of them parse_number accepts; the rest (words, values beyond the range, refusals)
// as parse_number decides.
std::optional<double> cell_number(std::string_view s) {
    const char* b = s.data();
    const char* e = b + s.size();
    bool negative = b < e && *b == '-';
    if (b < e && (*b == '-' || *b == '+')) ++b;
    if (b < e && ((*b >= '0' && *b <= '9') || *b == '.')) {
        double v;
        auto r = std::from_chars(b, e, v);
        if (r.ec == std::errc() && r.ptr == e) return negative ? -v : v;
    }
    return parse_number(s);
}

// Whether s (no white space) may be the start of a number parse_number accepts: a long cell
// that cannot be one is not kept whole while the rest of it arrives.
bool may_become_number(std::string_view s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    for (std::string_view word : {std::string_view("infinity"), std::string_view("nan")})
        if (s.size() <= word.size() && equals_ignoring_case(s, word.substr(0, s.size()))) return true;
    auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    size_t i = 0, digits = 0;
    while (digit(i)) ++i, ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; digit(i); ++i) ++digits;
    if (i == s.size()) return true;
    if (digits == 0 || (s[i] != 'e' && s[i] != 'E')) return false;
    if (++i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (digit(i)) ++i;
    return i == s.size();
}

// The numbers read so far, in blocks of their own mapping: each block goes back to the system
// as soon as it is copied into the result, so that the values are not held twice over.
class ValueBlocks {
    static constexpr size_t FIRST_BLOCK = 512, LARGEST_BLOCK = size_t(1) << 20;  // values
    static constexpr size_t HUGE_PAGE = size_t(2) << 20;
    struct Block {
        double* data;
        size_t capacity;
    };
    std::vector<Block> blocks_;
    double* at_ = nullptr;
    double* end_ = nullptr;
    size_t before_ = 0;  // the values of the blocks before the last

    static void unmap(const Block& b) { ::munmap(b.data, b.capacity * sizeof(double)); }

    void grow() {
        size_t capacity = blocks_.empty() ? FIRST_BLOCK : std::min(2 * blocks_.back().capacity, LARGEST_BLOCK);
        size_t bytes = capacity * sizeof(double);
        blocks_.reserve(blocks_.size() + 1);
        void* p = retry_after_release(
            [&] { return mapped_or_null(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)); });
        if (!p) throw std::bad_alloc();
        if (bytes >= HUGE_PAGE) ::madvise(p, bytes, MADV_HUGEPAGE);  // a fault a huge page, not one every 4 KiB
        if (!blocks_.empty()) before_ += blocks_.back().capacity;
        blocks_.push_back({static_cast<double*>(p), capacity});
        at_ = blocks_.back().data;
        end_ = at_ + capacity;
    }

public:
    ValueBlocks() = default;
    ValueBlocks(const ValueBlocks&) = delete;
    ValueBlocks& operator=(const ValueBlocks&) = delete;
    ~ValueBlocks() {
        for (const Block& b : blocks_) unmap(b);
    }
    void push(double v) {
        if (at_ == end_) grow();
        *at_++ = v;
    }
    size_t size() const { return blocks_.empty() ? 0 : before_ + size_t(at_ - blocks_.back().data); }
    // Copies the values to `out`, giving each block back once it is copied.
    void move_to(double* out) {
        size_t left = size();
        for (Block& b : blocks_) {
            size_t n = std::min(left, b.capacity);
            std::memcpy(out, b.data, n * sizeof(double));
            out += n;
            left -= n;
            unmap(b);
        }
        blocks_.clear();
        at_ = end_ = nullptr;
        before_ = 0;
    }
};

// The rows of numbers of a text that arrives in pieces. take() reads what it can of the bytes
// it is given and says how many it took: the rest (the start of a cell, of a character, of a
// delimiter) comes again at the front of the next piece, with more bytes after it. A cell
// that cannot become a number is not kept whole: once it is long it stands for its error.
// The rules are those of whole lines: a line ends at "\n", "\r\n" or a lone "\r";
// the first `skiprows` lines are not looked at; the others must be UTF-8, their white space
// at both ends is dropped, and an empty line or one that starts with "#" holds no row; a
// line's first cell that is not a number is its error unless the line is not UTF-8.
class TextScanner {
    enum class Split { White, EachChar, Delimiter };
    enum class At { TextStart, LineGap, Skipped, Leading, Cells, Comment, Failed };
    // The error text of a cell keeps about this many bytes of it.
    static constexpr size_t SHOWN_BYTES = 40;
    // A cell longer than this that cannot become a number is not kept: its start gives its error.
    static constexpr size_t KEPT_CELL_BYTES = 64;

    Split split_;
    std::string delimiter_;
    bool delimiter_found_ = false;      // false for one that holds a line end: no line has it
    bool delimiter_ends_white_ = false;  // an occurrence among the line's closing white space is none
    uint64_t skiprows_;
    At at_ = At::TextStart;
    bool wait_ = false;  // the bytes end in the middle of something
    bool after_cr_ = false;  // the last line ended at "\r": a "\n" right after it is part of that end
    uint64_t line_ = 0;  // lines begun
    size_t column_ = 0;  // cells of this line so far
    std::string failure_;
    size_t rows_ = 0, first_ = 0;
    bool ragged_ = false;
    ValueBlocks values_;

    void begin_line() {
        ++line_;
        column_ = 0;
        at_ = line_ <= skiprows_ ? At::Skipped : At::Leading;
    }

    void end_line() {
        if (at_ == At::Failed) throw_value_error(failure_);
        if (at_ == At::Cells && column_ > 0) {
            if (rows_ == 0) first_ = column_;
            else ragged_ = ragged_ || column_ != first_;
            ++rows_;
        }
        at_ = At::LineGap;
    }

    // Ends the line at its line end s ("\n" or "\r"); returns where the next line begins.
    const char* line_break(const char* s) {
        end_line();
        after_cr_ = *s == '\r';
        return s + 1;
    }

    void fail(std::string_view cell) {
        failure_ = "Line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": '" +
                   printable_text(cell, SHOWN_BYTES) + "' is not a number";
        at_ = At::Failed;
    }

    // A whole cell, trimmed.
    void cell(std::string_view text) {
        ++column_;
        if (std::optional<double> x = cell_number(text)) values_.push(*x);
        else fail(text);
    }

    // The start of a cell that goes on past the bytes there are: kept for the next piece
    // (false), or its error when it is long and cannot become a number.
    bool fails_early(std::string_view start) {
        start = trim(start);
        if (start.size() < KEPT_CELL_BYTES || may_become_number(start)) return false;
        ++column_;
        fail(start.substr(0, KEPT_CELL_BYTES));
        return true;
    }

    // The end of the run of characters at s that white space or the line's end closes, or
    // where the bytes end before it does (`cut`).
    const char* run_end(const char* s, const char* end, bool eof, bool& cut) {
        for (;;) {
            while (s < end && kind_of(*s) == PLAIN) ++s;
            cut = s == end && !eof;
            if (s == end || kind_of(*s) != HIGH) return s;
            size_t len = char_length(s, end, eof);
            cut = len == 0;
            if (cut || white_char(s, len)) return s;
            s += len;
        }
    }

    // The length of the character at s (its first byte 0x80 or more), or 0 when the bytes
    // end within it and the scanner waits for the rest.
    size_t whole_char(const char* s, const char* end, bool eof) {
        size_t len = char_length(s, end, eof);
        wait_ = len == 0;
        return len;
    }

    // Past the white space at s on its line: where a character other than white space, the
    // line feed or the end of the bytes is (or where the bytes end within a character).
    const char* skip_white(const char* s, const char* end, bool eof) {
        for (;;) {
            while (s < end && kind_of(*s) == SPACE) ++s;
            if (s == end || kind_of(*s) != HIGH) return s;
            size_t len = whole_char(s, end, eof);
            if (len == 0 || !white_char(s, len)) return s;
            s += len;
        }
    }

    // The white space at the start of a line: the line is blank, a comment or cells.
    const char* leading(const char* s, const char* end, bool eof) {
        s = skip_white(s, end, eof);
        if (s == end || wait_) return s;
        if (kind_of(*s) == NEWLINE) return line_break(s);
        at_ = *s == '#' ? At::Comment : At::Cells;
        return at_ == At::Comment ? s + 1 : s;
    }

    // Calls f(character, length) for each character up to the line's end (and ends the line
    // there), until f returns false.
    template <class F>
    const char* through_line(const char* s, const char* end, bool eof, F&& f) {
        while (s < end) {
            uint8_t k = kind_of(*s);
            if (k == NEWLINE) return line_break(s);
            size_t len = k == HIGH ? whole_char(s, end, eof) : 1;
            if (len == 0) return s;
            s += len;
            if (!f(s - len, len)) return s;
        }
        return s;
    }

    // The rest of a line whose cells are no longer read: UTF-8 all the same.
    const char* rest_of_line(const char* s, const char* end, bool eof) {
        return through_line(s, end, eof, [](const char*, size_t) { return true; });
    }

    // Cells apart by white space.
    const char* white_cells(const char* s, const char* end, bool eof) {
        for (;;) {
            s = skip_white(s, end, eof);
            if (s == end || wait_) return s;
            if (kind_of(*s) == NEWLINE) return line_break(s);
            bool cut;
            const char* e = run_end(s, end, eof, cut);
            if (cut) {
                if (fails_early(std::string_view(s, size_t(e - s)))) return e;
                wait_ = true;
                return s;
            }
            cell(std::string_view(s, size_t(e - s)));
            s = e;
            if (at_ == At::Failed) return s;
        }
    }

    // Every character that is not white space is a cell.
    const char* char_cells(const char* s, const char* end, bool eof) {
        return through_line(s, end, eof, [&](const char* c, size_t len) {
            if (len == 1 ? kind_of(*c) == SPACE : white_char(c, len)) return true;
            cell(std::string_view(c, len));
            return at_ != At::Failed;
        });
    }

    // Whether the bytes from s on start with the delimiter: 1 yes, 0 no, -1 not known yet.
    int delimiter_at(const char* s, const char* end, bool eof) const {
        size_t have = size_t(end - s), n = delimiter_.size();
        if (std::memcmp(s, delimiter_.data(), std::min(have, n)) != 0) return 0;
        return have >= n ? 1 : eof ? 0 : -1;
    }

    // Whether a character other than white space follows s on its line: 1 yes, 0 no, -1 not
    // known yet. *line_end is where the line ends when it is 0.
    int more_on_line(const char* s, const char* end, bool eof, const char** line_end) {
        while (s < end) {
            uint8_t k = kind_of(*s);
            if (k == NEWLINE) break;
            if (k == SPACE) {
                ++s;
                continue;
            }
            if (k == PLAIN) return 1;
            size_t len = char_length(s, end, eof);
            if (len == 0) return -1;
            if (!white_char(s, len)) return 1;
            s += len;
        }
        if (s == end && !eof) return -1;
        *line_end = s;
        return 0;
    }

    // Cells apart by the delimiter; s is where a cell starts.
    const char* delimited_cells(const char* s, const char* end, bool eof) {
        const char first = delimiter_[0];
        for (;;) {
            const char* q = s;
            while (q < end) {
                char c = *q;
                uint8_t k = kind_of(c);
                if (k < NEWLINE && c != first) {  // most bytes: part of the cell
                    ++q;
                    continue;
                }
                if (k == NEWLINE) {  // the line's last cell
                    cell(trim(std::string_view(s, size_t(q - s))));
                    return line_break(q);
                }
                if (c == first && delimiter_found_) {
                    int found = delimiter_at(q, end, eof);
                    if (found < 0) break;
                    if (found > 0) {
                        const char* after = q + delimiter_.size();
                        const char* line_end = nullptr;
                        int more = delimiter_ends_white_ ? more_on_line(after, end, eof, &line_end) : 1;
                        if (more < 0) break;
                        if (more == 0) {  // the delimiter is part of the line's closing white space
                            cell(trim(std::string_view(s, size_t(line_end - s))));
                            if (line_end < end) return line_break(line_end);
                            end_line();
                            return line_end;
                        }
                        cell(trim(std::string_view(s, size_t(q - s))));
                        if (at_ == At::Failed) return after;
                        s = after;
                        q = s;
                        continue;
                    }
                }
                if (k != HIGH) {
                    ++q;
                    continue;
                }
                size_t len = char_length(q, end, eof);
                if (len == 0) break;
                q += len;
            }
            if (q == end && eof) {
                cell(trim(std::string_view(s, size_t(q - s))));
                end_line();
                return q;
            }
            // A delimiter may start within the last bytes seen; the cell is judged up to a
            // whole character before them.
            size_t seen = size_t(q - s) - std::min(size_t(q - s), delimiter_.size() - 1);
            while (seen > 0 && s + seen < q && (static_cast<unsigned char>(s[seen]) & 0xC0) == 0x80) --seen;
            if (fails_early(std::string_view(s, seen))) return q;
            wait_ = true;
            return s;
        }
    }

public:
    TextScanner(const std::optional<std::string>& delimiter, uint64_t skiprows)
        : split_(!delimiter ? Split::White : delimiter->empty() ? Split::EachChar : Split::Delimiter),
          delimiter_(delimiter.value_or("")),
          skiprows_(skiprows) {
        if (split_ == Split::Delimiter) {
            delimiter_found_ = delimiter_.find_first_of("\n\r") == std::string::npos;
            delimiter_ends_white_ = white_before_end(delimiter_) > 0;
        }
    }

    size_t take(const char* begin, const char* end, bool eof) {
        const char* s = begin;
        wait_ = false;
        if (at_ == At::TextStart) {  // a byte-order mark is no part of the first line
            constexpr std::string_view mark = "\xEF\xBB\xBF";
            std::string_view start(s, size_t(end - s));
            if (!eof && start.size() < mark.size() && mark.starts_with(start)) return 0;
            if (start.starts_with(mark)) s += mark.size();
            at_ = At::LineGap;
        }
        while (s < end && !wait_) {
            switch (at_) {
            case At::TextStart:
            case At::LineGap:
                if (std::exchange(after_cr_, false) && *s == '\n') {  // "\r\n", also cut between chunks
                    ++s;
                    break;
                }
                begin_line();
                break;
            case At::Skipped: {
                const char* e = find_line_end(s, end);
                if (!e) return size_t(end - begin);
                s = line_break(e);
                break;
            }
            case At::Leading:
                s = leading(s, end, eof);
                break;
            case At::Comment:
            case At::Failed:
                s = rest_of_line(s, end, eof);
                break;
            case At::Cells:
                s = split_ == Split::White      ? white_cells(s, end, eof)
                    : split_ == Split::EachChar ? char_cells(s, end, eof)
                                                : delimited_cells(s, end, eof);
                break;
            }
        }
        if (eof && at_ == At::Cells && split_ == Split::Delimiter) s = delimited_cells(s, end, eof);  // an empty last cell
        if (eof && at_ != At::LineGap && at_ != At::TextStart) end_line();
        return size_t(s - begin);
    }

    Array result() {
        if (rows_ == 0) return Array::uninitialized(Shape{0});
        // Rows of different lengths do not make a matrix.
        if (ragged_) throw ShapeError(values_.size() < rows_ * first_ ? ShapeKind::OutOfBounds : ShapeKind::IncompatibleShape);
        Array out = Array::uninitialized(first_ == 1 ? Shape{rows_} : Shape{rows_, first_});
        values_.move_to(out.origin());
        return out;
    }
};

}  // namespace

Array read_text(ByteSource& source, const std::optional<std::string>& delimiter, uint64_t skiprows, size_t chunk_bytes) {
    chunk_bytes = std::max<size_t>(chunk_bytes, 1);
    TextScanner scanner(delimiter, skiprows);
    // Room for a chunk (no more than a smaller source holds) after what the last one left (the
    // start of a cell): more only while a cell that may be a number runs on.
    constexpr size_t LEFT_ROOM = 4096;
    std::optional<uint64_t> size = source.remaining();
    size_t capacity = (size ? size_t(std::min<uint64_t>(*size + 1, chunk_bytes)) : chunk_bytes) + LEFT_ROOM, held = 0;
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    for (;;) {
        if (capacity - held < std::min(chunk_bytes, LEFT_ROOM)) {
            capacity = std::max(2 * capacity, held + chunk_bytes);
            auto larger = std::make_unique_for_overwrite<char[]>(capacity);
            std::memcpy(larger.get(), buffer.get(), held);
            buffer = std::move(larger);
        }
        size_t got = source.read_some(buffer.get() + held, std::min(chunk_bytes, capacity - held));
        held += got;
        size_t taken = scanner.take(buffer.get(), buffer.get() + held, got == 0);
        if (got == 0) break;
        std::memmove(buffer.get(), buffer.get() + taken, held - taken);
        held -= taken;
        between_chunks();
    }
    return scanner.result();
}

Array parse_text(std::string_view text, const std::optional<std::string>& delimiter, uint64_t skiprows, size_t chunk_bytes) {
    MemorySource source(text);
    return read_text(source, delimiter, skiprows, chunk_bytes);
}

Array load_text(const std::string& path, const std::optional<std::string>& delimiter, uint64_t skiprows) {
    InputFile file(path);
    return read_text(file, delimiter, skiprows);
}

}  // namespace tvk
