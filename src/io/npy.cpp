#include "io/npy.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/layout.h"

namespace tvk {

static_assert(std::endian::native == std::endian::little, "the NPY writer stores native doubles as little-endian");

namespace {

// ---- the header as a Python literal ------------------------------------------------
// The few literal forms a header can hold: integers, booleans, strings and tuples (a
// parenthesised single value is that value, as in Python).
struct Literal {
    enum Kind { Int, Bool, Str, Tuple, Other } kind = Other;
    uint64_t value = 0;  // Int: the magnitude, Bool: 0 or 1
    bool negative = false, too_large = false;
    std::string_view text;  // Str
    std::vector<Literal> items;  // Tuple
};

struct HeaderError {
    std::string reason;
};

// The white space a header may hold between its tokens.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class LiteralParser {
    std::string_view s_;
    size_t i_ = 0;
    int depth_ = 0;

    [[noreturn]] void fail() { throw HeaderError{"not a literal dictionary"}; }
    void skip_space() {
        while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
    }
    bool eat(char c) {
        skip_space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    static bool is_word(char c) { return is_digit(c) || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

    Literal string() {
        char q = s_[i_++];
        size_t start = i_;
        while (i_ < s_.size() && s_[i_] != q) {
            if (s_[i_] == '\\' || s_[i_] == '\n') fail();  // escapes have no place in a header
            ++i_;
        }
        if (i_ >= s_.size()) fail();
        Literal l;
        l.kind = Literal::Str;
        l.text = s_.substr(start, i_ - start);
        ++i_;
        return l;
    }

    // Decimal digits with single underscores between them; no leading zeros but for zero.
    Literal integer(bool negative) {
        Literal l;
        l.kind = Literal::Int;
        l.negative = negative;
        size_t start = i_;
        while (i_ < s_.size() && (is_digit(s_[i_]) || (s_[i_] == '_' && i_ > start && is_digit(s_[i_ - 1])))) {
            if (s_[i_] != '_' &&
                (__builtin_mul_overflow(l.value, 10, &l.value) || __builtin_add_overflow(l.value, uint64_t(s_[i_] - '0'), &l.value)))
                l.too_large = true;
            ++i_;
        }
        if (s_[i_ - 1] == '_') fail();
        if (s_[start] == '0' && l.value != 0) fail();
        if (i_ < s_.size() && (is_word(s_[i_]) || s_[i_] == '.')) {  // 2.5, 5L, 1e3, 0x10: not an integer
            while (i_ < s_.size() && (is_word(s_[i_]) || s_[i_] == '.')) ++i_;
            l.kind = Literal::Other;
        }
        return l;
    }

    Literal sequence(char close) {
        Literal l;
        l.kind = close == ')' ? Literal::Tuple : Literal::Other;  // a list is no shape
        if (eat(close)) return l;
        l.items.push_back(value());
        if (close == ')' && eat(')')) return std::move(l.items[0]);  // (5) is 5
        for (;;) {
            if (eat(close)) return l;
            if (!eat(',')) fail();
            if (eat(close)) return l;
            l.items.push_back(value());
        }
    }

public:
    explicit LiteralParser(std::string_view s) : s_(s) {}

    Literal value() {
        skip_space();
        if (i_ >= s_.size() || ++depth_ > 32) fail();
        Literal l;
        char c = s_[i_];
        if (c == '(' || c == '[') {
            ++i_;
            l = sequence(c == '(' ? ')' : ']');
        } else if (c == '\'' || c == '"') {
            l = string();
        } else if (c == '-' || c == '+') {
            ++i_;
            skip_space();
            if (i_ >= s_.size() || !is_digit(s_[i_])) fail();
            l = integer(c == '-');
        } else if (is_digit(c)) {
            l = integer(false);
        } else if (is_word(c)) {
            size_t start = i_;
            while (i_ < s_.size() && is_word(s_[i_])) ++i_;
            std::string_view w = s_.substr(start, i_ - start);
            if (w == "True" || w == "False") {
                l.kind = Literal::Bool;
                l.value = w == "True";
            } else if (w != "None") {
                fail();
            }
        } else {
            fail();
        }
        --depth_;
        return l;
    }

    // {key: value, ...} with string keys, then nothing but white space.
    std::vector<std::pair<std::string_view, Literal>> dictionary() {
        std::vector<std::pair<std::string_view, Literal>> out;
        if (!eat('{')) fail();
        if (!eat('}'))
            for (;;) {
                skip_space();
                if (i_ >= s_.size() || (s_[i_] != '\'' && s_[i_] != '"')) fail();
                std::string_view key = string().text;
                if (!eat(':')) fail();
                out.emplace_back(key, value());
                if (eat('}')) break;
                if (!eat(',')) fail();
                if (eat('}')) break;
            }
        skip_space();
        if (i_ != s_.size()) fail();
        return out;
    }
};

// A header's text as it arrives, each run of white space cut to its first BLANKS_KEPT bytes,
// so that a header padded with gigabytes of blanks takes no memory. The parser reads the cut
// text alike: between tokens a run stays white space; in a string literal a run that long
// makes no key or element type either way (a newline, which fails the parse there, is never
// dropped); and a message quotes fewer bytes than a run keeps.
class HeaderText {
    static constexpr size_t BLANKS_KEPT = 256;
    std::string text_;
    char quote_ = 0;  // the quote of the literal the text is inside, or 0
    size_t blanks_ = 0;  // white space in a row

    bool droppable(char c) const { return is_blank(c) && !(quote_ && c == '\n'); }

public:
    void append(const char* p, size_t n) {
        for (const char* end = p + n; p < end; ++p) {
            char c = *p;
            if (droppable(c)) {
                if (++blanks_ > BLANKS_KEPT) {  // the rest of the run, at memory's pace
                    while (p + 1 < end && droppable(p[1])) ++p;
                    continue;
                }
            } else {
                blanks_ = 0;
                if (quote_) {
                    if (c == quote_) quote_ = 0;
                } else if (c == '\'' || c == '"') {
                    quote_ = c;
                }
            }
            text_ += c;
        }
    }
    const std::string& text() const { return text_; }
};

struct ElementType {
    std::string_view descr;
    bool complex, big_endian;
};
// The spellings of the two element types; '=' and no byte order mean this machine's.
constexpr ElementType ELEMENT_TYPES[] = {
    {"<f8", false, false}, {"<d", false, false}, {"=f8", false, false}, {"f8", false, false}, {"=d", false, false},
    {"d", false, false},   {">f8", false, true}, {">d", false, true},    {"<c16", true, false}, {"<D", true, false},
    {"=c16", true, false}, {"c16", true, false}, {"=D", true, false},    {"D", true, false},    {">c16", true, true},
    {">D", true, true},
};

[[noreturn]] void invalid_header(std::string_view text, const std::string& reason) {
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    throw_value_error("Invalid .npy header (" + reason + "): " + printable_text(text));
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

size_t element_bytes(bool complex) { return complex ? 2 * sizeof(double) : sizeof(double); }

// Elements [begin, end) of `part` in row-major order of their logical indices.
void gather(const Array& part, size_t begin, size_t end, double* out) {
    for_each_row<1>(part.shape(), {&part.strides()}, std::array<const double*, 1>{part.origin()}, begin, end,
                    [&](std::array<const double*, 1> p, size_t n, std::array<ptrdiff_t, 1> step) {
                        for (size_t j = 0; j < n; ++j) *out++ = p[0][ptrdiff_t(j) * step[0]];
                    });
}

// A limit written in a control file of the memory controller ("max": none).
std::optional<uint64_t> limit_in(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "re");
    if (!f) return std::nullopt;
    unsigned long long v = 0;
    bool found = std::fscanf(f, "%llu", &v) == 1;
    std::fclose(f);
    return found ? std::optional<uint64_t>(v) : std::nullopt;
}

// The most memory this process can ever be given: the machine's memory and swap, its
// container's limit (on the way from its own group to the root) and its address-space
// limit, whichever is least.
uint64_t memory_within_reach() {
    uint64_t reach = UINT64_MAX;
    struct sysinfo si;
    if (sysinfo(&si) == 0) reach = (uint64_t(si.totalram) + si.totalswap) * si.mem_unit;
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) reach = std::min<uint64_t>(reach, rl.rlim_cur);
    if (auto v1 = limit_in("/sys/fs/cgroup/memory/memory.limit_in_bytes")) reach = std::min(reach, *v1);
    if (FILE* f = std::fopen("/proc/self/cgroup", "re")) {
        char line[4096];
        std::string group;
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "0::", 3) == 0) group = std::string(line + 3, std::strcspn(line + 3, "\n"));
        std::fclose(f);
        for (bool more = !group.empty(); more;) {
            if (auto v2 = limit_in("/sys/fs/cgroup" + group + "/memory.max")) reach = std::min(reach, *v2);
            size_t slash = group.rfind('/');
            more = slash != std::string::npos && group != "/";
            group.resize(slash == 0 ? 1 : slash);
        }
    }
    return reach;
}

double swapped(double x) { return std::bit_cast<double>(__builtin_bswap64(std::bit_cast<uint64_t>(x))); }

}  // namespace

void MemoryReach::check(uint64_t bytes) {
    if (!bytes_) bytes_ = memory_within_reach();
    if (bytes > *bytes_)
        throw Error(ErrorType::Memory, std::to_string(bytes) + " bytes of data are more than this process's memory can hold");
}

std::string npy_preamble(const Shape& shape, bool complex) {
    std::string dict = std::string("{'descr': '") + (complex ? "<c16" : "<f8") + "', 'fortran_order': False, 'shape': (" +
                       shape_tuple_text(shape) + "), }";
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

NpyImage::NpyImage(const NdArray& a) : a_(&a), preamble_(npy_preamble(a.shape(), a.is_complex())) {}

uint64_t NpyImage::size() const { return preamble_.size() + uint64_t(a_->size()) * element_bytes(a_->is_complex()); }

size_t NpyImage::buffer_doubles() const {
    if (!a_->is_complex() && a_->data.is_row_major()) return 0;
    size_t chunk = std::min(a_->size(), IO_CHUNK_BYTES / (2 * sizeof(double)));
    return a_->is_complex() ? 4 * chunk : chunk;  // real parts, imaginary parts, the two interleaved
}

void NpyImage::write(ByteSink& out, double* buffer) const {
    const NdArray& a = *a_;
    out.write(preamble_);
    size_t n = a.size();
    if (n == 0) return;
    if (!a.is_complex() && a.data.is_row_major()) {  // the storage itself, as it lies
        out.write(a.data.origin(), n * sizeof(double));
        return;
    }
    size_t chunk = std::min(n, IO_CHUNK_BYTES / (2 * sizeof(double)));
    double *re = buffer, *im = buffer + chunk, *both = buffer + 2 * chunk;
    for (size_t begin = 0; begin < n; begin += chunk) {
        if (begin) out.checkpoint();
        size_t end = std::min(n, begin + chunk), m = end - begin;
        gather(a.data, begin, end, re);
        if (!a.is_complex()) {
            out.write(re, m * sizeof(double));
            continue;
        }
        gather(*a.imag, begin, end, im);
        for (size_t j = 0; j < m; ++j) {
            both[2 * j] = re[j];
            both[2 * j + 1] = im[j];
        }
        out.write(both, 2 * m * sizeof(double));
    }
}

NpyHeader parse_npy_header(std::string_view text) {
    NpyHeader h;
    std::optional<Literal> descr, fortran, shape;
    try {
        for (auto& [key, value] : LiteralParser(text).dictionary()) {
            std::optional<Literal>* slot = key == "descr" ? &descr : key == "fortran_order" ? &fortran : key == "shape" ? &shape : nullptr;
            if (!slot) throw HeaderError{"unknown key '" + printable_text(key) + "'"};
            if (*slot) throw HeaderError{"repeated key '" + printable_text(key) + "'"};
            *slot = std::move(value);
        }
        for (auto [slot, key] : {std::pair{&descr, "descr"}, {&fortran, "fortran_order"}, {&shape, "shape"}})
            if (!*slot) throw HeaderError{std::string("no key '") + key + "'"};
        if (descr->kind != Literal::Str) throw HeaderError{"'descr' is not a string"};
        if (fortran->kind != Literal::Bool) throw HeaderError{"'fortran_order' is not True or False"};
        std::vector<Literal> axes = shape->kind == Literal::Tuple ? std::move(shape->items) : std::vector<Literal>{};
        if (shape->kind == Literal::Int) axes.push_back(*shape);
        else if (shape->kind != Literal::Tuple) throw HeaderError{"'shape' is not a tuple"};
        for (const Literal& axis : axes) {
            if (axis.kind != Literal::Int || (axis.negative && axis.value != 0))
                throw HeaderError{"'shape' holds something other than non-negative integers"};
            if (axis.too_large || axis.value > uint64_t(INT64_MAX)) throw ShapeError(ShapeKind::Overflow);
            h.shape.push_back(size_t(axis.value));
        }
    } catch (const HeaderError& e) {
        invalid_header(text, e.reason);
    }
    const ElementType* type = nullptr;
    for (const ElementType& t : ELEMENT_TYPES)
        if (t.descr == descr->text) type = &t;
    if (!type)
        throw_value_error("Unsupported .npy element type '" + printable_text(descr->text) +
                          "': only 8-byte floats and 16-byte complex numbers are read");
    h.complex = type->complex;
    h.big_endian = type->big_endian;
    h.fortran_order = fortran->value != 0;
    // Every axis and the whole array, in bytes, within the interpreter's sizes (also the
    // steps of an empty array's axes, where a zero length hides a huge product).
    uint64_t span = element_bytes(h.complex), count = 1;
    for (size_t d : h.shape) {
        if (__builtin_mul_overflow(span, std::max<uint64_t>(d, 1), &span) || span > uint64_t(INT64_MAX))
            throw ShapeError(ShapeKind::Overflow);
        count *= d;
    }
    h.count = size_t(count);
    h.data_bytes = count * element_bytes(h.complex);
    return h;
}

NdArray read_npy(ByteSource& in, bool exact, MemoryReach& reach) {
    unsigned char lead[8];
    in.read_exact(lead, 6);
    if (std::memcmp(lead, NPY_MAGIC, 6) != 0) throw_value_error("Not a valid .npy file");
    in.read_exact(lead + 6, 2);
    if (lead[6] < 1 || lead[6] > 3 || lead[7] != 0)
        throw_value_error("Unsupported .npy format version " + std::to_string(lead[6]) + "." + std::to_string(lead[7]));
    // Versions 2 and 3 hold the header length in four bytes.
    size_t width = lead[6] == 1 ? 2 : 4, h = 0;
    unsigned char length[4];
    in.read_exact(length, width);
    for (size_t i = width; i-- > 0;) h = h << 8 | length[i];
    std::optional<uint64_t> left = in.remaining();
    // Nothing is allocated for header or data the source does not hold.
    if (left && h > *left) throw_value_error("failed to fill whole buffer");
    reach.check(h);
    HeaderText text;
    std::string chunk(std::min<size_t>(h, size_t(1) << 20), '\0');
    for (size_t got = 0; got < h; got += chunk.size()) {
        if (got) between_chunks();
        chunk.resize(std::min(chunk.size(), h - got));
        in.read_exact(chunk.data(), chunk.size());
        text.append(chunk.data(), chunk.size());
    }
    NpyHeader header = parse_npy_header(text.text());
    left = in.remaining();
    if (left && header.data_bytes > *left) throw_value_error("failed to fill whole buffer");
    if (left && exact && header.data_bytes < *left) throw_value_error("data beyond the shape its header declares");
    reach.check(header.data_bytes);
    Strides strides = header.fortran_order ? column_major_strides(header.shape) : row_major_strides(header.shape);
    Storage re = Storage::uninitialized(header.count);
    if (!header.complex) {
        in.read_exact(re.data(), header.count * sizeof(double));
        if (header.big_endian)
            for (size_t i = 0; i < header.count; ++i) re.data()[i] = swapped(re.data()[i]);
        return NdArray(Array(std::move(re), header.shape, std::move(strides), 0));
    }
    Storage im = Storage::uninitialized(header.count);
    std::vector<double> both(std::min(header.count, IO_CHUNK_BYTES / (2 * sizeof(double))) * 2);
    for (size_t begin = 0; begin < header.count; begin += both.size() / 2) {
        size_t m = std::min(header.count - begin, both.size() / 2);
        if (begin) between_chunks();
        in.read_exact(both.data(), 2 * m * sizeof(double));
        for (size_t j = 0; j < m; ++j) {
            re.data()[begin + j] = header.big_endian ? swapped(both[2 * j]) : both[2 * j];
            im.data()[begin + j] = header.big_endian ? swapped(both[2 * j + 1]) : both[2 * j + 1];
        }
    }
    Strides im_strides = strides;
    return NdArray(Array(std::move(re), header.shape, std::move(strides), 0),
                   Array(std::move(im), header.shape, std::move(im_strides), 0));
}

void save_npy(const std::string& path, const NdArray& a) {
    NpyImage image(a);  // a header that cannot be written touches no file
    std::vector<double> buffer(image.buffer_doubles());
    OutputFile file(path);
    file.begin(image.size());
    image.write(file, buffer.data());
    file.commit();
}

NdArray load_npy(const std::string& path) {
    InputFile file(path);
    MemoryReach reach;
    return read_npy(file, false, reach);
}

}  // namespace tvk
