#include "io/npy.h"

#include <bit>
#include <cstring>

#include "core/lanes.h"
#include "core/layout.h"
#include "io/files.h"

namespace tvk {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// An unsigned decimal length: an optional "+", then digits, at most 2^64 - 1.
std::optional<uint64_t> parse_length(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) return std::nullopt;
    }
    return v;
}

// Where the key `name` stands, quoted either way (the first of the two), or npos.
size_t find_key(std::string_view text, std::string_view name, size_t& key_size) {
    size_t best = std::string_view::npos;
    for (char q : {'\'', '"'}) {
        for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
            if (at > 0 && text[at - 1] == q && at + name.size() < text.size() && text[at + name.size()] == q) {
                best = std::min(best, at - 1);
                break;
            }
    }
    key_size = name.size() + 2;
    return best;
}

// The quoted value after the key `name` (either quote, key and value), or nothing.
std::optional<std::string_view> quoted_value(std::string_view text, std::string_view name) {
    size_t key_size;
    size_t k = find_key(text, name, key_size);
    if (k == std::string_view::npos) return std::nullopt;
    size_t colon = text.find(':', k + key_size);
    if (colon == std::string_view::npos) return std::nullopt;
    size_t q = colon + 1;
    while (q < text.size() && is_space(text[q])) ++q;
    if (q >= text.size() || (text[q] != '\'' && text[q] != '"')) return std::nullopt;
    size_t end = text.find(text[q], q + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(q + 1, end - q - 1);
}

std::string shape_tuple_text(const Shape& shape) {
    std::string t;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) t += ", ";
        t += std::to_string(shape[i]);
    }
    if (shape.size() == 1) t += ",";
    return t;
}

// Versions 2 and 3 hold the header length in four bytes; version 1 (and anything else) in two.
size_t npy_length_width(unsigned char major) { return major == 2 || major == 3 ? 4 : 2; }

}  // namespace

std::string npy_preamble(const Shape& shape) {
    std::string dict = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + shape_tuple_text(shape) + "), }";
    size_t total = (10 + dict.size() + 1 + NPY_HEADER_ALIGN - 1) / NPY_HEADER_ALIGN * NPY_HEADER_ALIGN;
    size_t h = total - 10;
    if (h > 65535) throw_value_error("NPY header too long for format version 1.0");
    std::string out(NPY_MAGIC, 6);
    out += char(1);
    out += char(0);
    out += char(h & 0xFF);
    out += char(h >> 8);
    out += dict;
    out.append(h - dict.size() - 1, ' ');
    out += '\n';
    return out;
}

std::string encode_npy(const Array& data) {
    std::string out = npy_preamble(data.shape());
    size_t n = data.size();
    if (n == 0) return out;
    RowMajor elements(data);
    out.append(reinterpret_cast<const char*>(elements.data()), n * sizeof(double));
    return out;
}

Shape npy_shape_from_header(std::string_view text) {
    Shape shape;
    size_t at = text.find("shape");
    if (at == std::string_view::npos || at + 6 > text.size()) return shape;
    std::string_view rest = text.substr(at + 6);
    size_t open = rest.find('('), close = rest.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return shape;
    std::string_view inside = trim(rest.substr(open + 1, close - open - 1));
    while (!inside.empty()) {
        size_t comma = inside.find(',');
        std::string_view piece = trim(inside.substr(0, comma));
        if (auto v = parse_length(piece)) shape.push_back(size_t(*v));
        if (comma == std::string_view::npos) break;
        inside.remove_prefix(comma + 1);
    }
    return shape;
}

NpyHeader parse_npy_header(std::string_view text) {
    NpyHeader h;
    h.shape = npy_shape_from_header(text);
    if (auto descr = quoted_value(text, "descr")) {
        if (*descr == "<f8" || *descr == "=f8" || *descr == "f8") h.big_endian = false;
        else if (*descr == ">f8") h.big_endian = true;
        else throw_value_error("Unsupported .npy element type '" + std::string(*descr) + "': only 8-byte floats are read");
    }
    size_t key_size;
    size_t f = find_key(text, "fortran_order", key_size);
    if (f != std::string_view::npos) {
        size_t colon = text.find(':', f + key_size);
        if (colon != std::string_view::npos) h.fortran_order = trim(text.substr(colon + 1)).starts_with("True");
    }
    size_t count = 1, bytes;
    for (size_t d : h.shape)
        if (__builtin_mul_overflow(count, d, &count)) throw ShapeError(ShapeKind::Overflow);
    if (__builtin_mul_overflow(count, sizeof(double), &bytes) || bytes > size_t(INT64_MAX))
        throw ShapeError(ShapeKind::Overflow);
    h.count = count;
    return h;
}

Array npy_array(const NpyHeader& h, Storage bytes) {
    double* p = bytes.data();
    if (h.big_endian)
        for (size_t i = 0; i < h.count; ++i) p[i] = std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(p[i])));
    checked_size(h.shape);
    Strides strides = h.fortran_order ? column_major_strides(h.shape) : row_major_strides(h.shape);
    return Array(std::move(bytes), h.shape, std::move(strides), 0);
}

void save_npy(const std::string& path, const Array& data) {
    std::string preamble = npy_preamble(data.shape());  // a header that cannot be written touches no file
    ReplacingFile file(path);
    file.write(preamble);
    if (size_t n = data.size()) {
        RowMajor elements(data);
        file.write(elements.data(), n * sizeof(double));
    }
    file.commit();
}

Array load_npy(const std::string& path) {
    InputFile file(path);
    char magic[6];
    file.read_exact(magic, 6);
    if (std::memcmp(magic, NPY_MAGIC, 6) != 0) throw_value_error("Not a valid .npy file");
    unsigned char version[2];
    file.read_exact(version, 2);
    size_t width = npy_length_width(version[0]), h = 0;
    unsigned char length[4];
    file.read_exact(length, width);
    for (size_t i = width; i-- > 0;) h = h << 8 | length[i];
    size_t prefix = 8 + width;
    // Nothing is allocated for header or data the file does not hold.
    uint64_t size = file.size();
    if (size != UINT64_MAX && h > size - std::min<uint64_t>(size, prefix)) throw_value_error("failed to fill whole buffer");
    std::string text;
    for (size_t got = 0; got < h;) {  // grows with what arrives when the size is unknown
        size_t step = std::min<size_t>(h - got, size_t(1) << 20);
        text.resize(got + step);
        file.read_exact(text.data() + got, step);
        got += step;
    }
    NpyHeader header = parse_npy_header(text);
    if (size != UINT64_MAX && header.count * sizeof(double) > size - std::min<uint64_t>(size, prefix + h))
        throw_value_error("failed to fill whole buffer");
    Storage bytes = Storage::uninitialized(header.count);
    file.read_exact(bytes.data(), header.count * sizeof(double));
    return npy_array(header, std::move(bytes));
}

std::optional<Array> decode_npy_bytes(std::string_view content) {
    if (content.size() < 10 || std::memcmp(content.data(), NPY_MAGIC, 6) != 0) return std::nullopt;
    size_t width = npy_length_width(uint8_t(content[6])), prefix = 8 + width, h = 0;
    if (content.size() < prefix) return std::nullopt;
    for (size_t i = width; i-- > 0;) h = h << 8 | uint8_t(content[8 + i]);
    if (content.size() - prefix < h) return std::nullopt;
    NpyHeader header = parse_npy_header(content.substr(prefix, h));
    std::string_view data = content.substr(prefix + h);
    if (header.count * sizeof(double) > data.size()) throw_value_error("failed to fill whole buffer");
    Storage bytes = Storage::uninitialized(header.count);
    if (header.count) std::memcpy(bytes.data(), data.data(), header.count * sizeof(double));
    return npy_array(header, std::move(bytes));
}

}  // namespace tvk
