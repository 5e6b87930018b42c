#include "io/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/lanes.h"
#include "core/numbers.h"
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
bool is_white(uint32_t c) {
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

// Calls f(piece) for each piece of a trimmed line.
template <class F>
void split_pieces(std::string_view line, const std::optional<std::string>& delimiter, F&& f) {
    if (!delimiter) {
        while (!line.empty()) {
            size_t i = 0;
            while (i < line.size() && !white_at(line.substr(i))) {
                auto* p = reinterpret_cast<const unsigned char*>(line.data() + i);
                i += p[0] < 0x80 ? 1 : std::max<size_t>(1, utf8_length(p, line.size() - i));
            }
            f(line.substr(0, i));
            line.remove_prefix(i);
            while (size_t n = white_at(line)) line.remove_prefix(n);
        }
        return;
    }
    if (delimiter->empty()) {  // every character that is not white space is a cell
        for (size_t i = 0; i < line.size();) {
            auto* p = reinterpret_cast<const unsigned char*>(line.data() + i);
            size_t len = p[0] < 0x80 ? 1 : std::max<size_t>(1, utf8_length(p, line.size() - i));
            if (!white_at(line.substr(i))) f(line.substr(i, len));
            i += len;
        }
        return;
    }
    for (;;) {
        size_t at = line.find(*delimiter);
        f(line.substr(0, at));
        if (at == std::string_view::npos) break;
        line.remove_prefix(at + delimiter->size());
    }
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

Array parse_text(std::string_view text, const std::optional<std::string>& delimiter, uint64_t skiprows) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark is no part of the first line
    std::vector<double> values;
    size_t rows = 0, first = 0, since_check = 0;
    bool ragged = false;
    uint64_t number = 0;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if ((since_check += line.size() + 1) >= IO_CHUNK_BYTES) {
            since_check = 0;
            between_chunks();
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (number++ < skiprows) continue;
        if (!valid_utf8(line)) throw_value_error("stream did not contain valid UTF-8");
        line = trim(line);
        if (line.empty() || line.front() == '#') continue;  // blank lines and comments
        size_t before = values.size(), column = 0;
        split_pieces(line, delimiter, [&](std::string_view piece) {
            ++column;
            std::optional<double> x = parse_number(trim(piece));
            if (!x)
                throw_value_error("Line " + std::to_string(number) + ", column " + std::to_string(column) + ": '" +
                                  printable_text(trim(piece), 40) + "' is not a number");
            values.push_back(*x);
        });
        size_t count = values.size() - before;
        if (count == 0) continue;
        if (rows == 0) first = count;
        else ragged = ragged || count != first;
        ++rows;
    }
    if (rows == 0) return Array::uninitialized(Shape{0});
    if (!ragged && first == 1) return Array::from_vector(Shape{rows}, values);
    // Rows of different lengths do not make a matrix.
    if (ragged) throw ShapeError(values.size() < rows * first ? ShapeKind::OutOfBounds : ShapeKind::IncompatibleShape);
    return Array::from_vector(Shape{rows, first}, values);
}

Array load_text(const std::string& path, const std::optional<std::string>& delimiter, uint64_t skiprows) {
    InputFile file(path);
    std::string text;
    size_t got = 0;
    if (auto size = file.remaining()) text.resize(size_t(std::min<uint64_t>(*size + 1, uint64_t(1) << 30)));
    for (;;) {
        if (text.size() - got < 4096) text.resize(std::max<size_t>(2 * text.size(), 65536));
        size_t n = file.read_some(text.data() + got, std::min(text.size() - got, IO_CHUNK_BYTES));
        if (n == 0) break;
        got += n;
        between_chunks();
    }
    text.resize(got);
    return parse_text(text, delimiter, skiprows);
}

}  // namespace tvk
