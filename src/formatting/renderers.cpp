/*
 * Turns an array's elements into aligned text, as integers, as floats or as complex numbers with a
 * zero imaginary part. The integer and complex paths build one text per element and hand them to
 * the right-aligning formatter. The float path goes over the elements in two stages: it gathers
 * their magnitudes to choose between a fixed and a scientific layout, then makes the texts and
 * measures them for column widths. The cell objects replay those texts padded to the widths, so
 * the measuring must be finished before a cell is built.
 */
#include "formatting/renderers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "formatting/element_texts.h"
#include "formatting/element_text.h"

namespace tvk {
namespace {

// The float layout turns scientific from this largest magnitude, below this smallest
// one, or when the largest exceeds the smallest by more than this ratio.
constexpr double SCIENTIFIC_FROM = 1e8;
constexpr double SCIENTIFIC_BELOW = 1e-4;
constexpr double SCIENTIFIC_RATIO = 1000;
// Whole numbers below this magnitude fit a signed 64-bit integer, so the cast in
// format_complex_element is exact.
constexpr double COMPLEX_INTEGER_BOUND = 1e16;
constexpr size_t LEAST_EXPONENT_WIDTH = 2;

// Copies without the terminator, because callers work with the returned length.
size_t append_literal(const char* text, char* out) {
    size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

bool is_nonfinite_text(std::string_view t) { return t == "nan" || t == "inf" || t == "-inf"; }

// string_view::find for the few characters of a number text, without a library call per cell.
size_t position_of(std::string_view t, char c) {
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == c) return i;
    return std::string_view::npos;
}

// Plain size_t subtraction would wrap to a huge width when b is larger than a.
size_t saturating_difference(size_t a, size_t b) { return a > b ? a - b : 0; }

// Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude 2147483648 does not fit
// an int32_t.
uint32_t exponent_magnitude(int32_t e) { return e < 0 ? 0u - uint32_t(e) : uint32_t(e); }

size_t decimal_digits(uint32_t v) {
    size_t n = 1;
    while (v >= 10) v /= 10, ++n;
    return n;
}

// "nan", "inf" or "-inf" right-aligned to int_width + frac_width + 1 characters.
size_t nonfinite_cell(size_t int_width, size_t frac_width, std::string_view text, char* out) {
    return write_right_aligned(text, int_width + frac_width + 1, out);
}

// Writes `text` after the `fill` characters that bring it to `width`; returns the end.
char* put_padded_left(std::string_view text, size_t width, char fill, char* out) {
    // A text longer than the width is written whole, never cut, so the layout widths must cover
    // the longest part.
    if (text.size() < width) out = std::fill_n(out, width - text.size(), fill);
    return std::copy(text.begin(), text.end(), out);
}
char* put_padded_right(std::string_view text, size_t width, char fill, char* out) {
    out = std::copy(text.begin(), text.end(), out);
    if (text.size() < width) out = std::fill_n(out, width - text.size(), fill);
    return out;
}

struct FixedLayout {
    size_t int_width = 0, frac_width = 0;
};

struct ScientificLayout {
    size_t int_width = 0, frac_width = 0, exp_width = LEAST_EXPONENT_WIDTH;
};

// The column widths of the non-finite values: room for "nan", "inf" and, when present, "-inf".
size_t int_width_with_nonfinite(size_t int_width, size_t rest, bool has_neg_inf) {
    // `rest` is what a cell holds after its integer part. With 1.5 and -inf in fixed layout,
    // int_width is 1 and rest is 2 (the point and one decimal), so the result is 4 - 2 = 2 and the
    // whole cell is 4 wide, enough for "-inf".
    return std::max({int_width, saturating_difference(3, rest), saturating_difference(has_neg_inf ? 4 : 3, rest)});
}

class FixedCell {
    // Held by reference: the texts must outlive the cell.
    const ElementTexts& texts_;
    FixedLayout layout_;

public:
    FixedCell(const ElementTexts& texts, FixedLayout layout) : texts_(texts), layout_(layout) {}
    // The 1 is the point; the floor of 4 is the length of "-inf".
    size_t max_width() const { return std::max(layout_.int_width + layout_.frac_width + 1, size_t(4)); }
    size_t operator()(size_t i, char* out) const {
        std::string_view t = texts_[i];
        if (is_nonfinite_text(t)) return nonfinite_cell(layout_.int_width, layout_.frac_width, t, out);
        size_t dot = position_of(t, '.');
        std::string_view frac = dot == t.npos ? std::string_view() : t.substr(dot + 1);
        // With no point in the text, dot is npos and substr takes all of it as the integer part;
        // the point is then added below. Decimals are padded with spaces, so 2.5 beside 1.25
        // becomes "2.5 " and the points stay in line.
        char* o = put_padded_left(t.substr(0, dot), layout_.int_width, ' ', out);
        *o++ = '.';
        return size_t(put_padded_right(frac, layout_.frac_width, ' ', o) - out);
    }
};

class ScientificCell {
    const ElementTexts& texts_;
    ScientificLayout layout_;

public:
    ScientificCell(const ElementTexts& texts, ScientificLayout layout) : texts_(texts), layout_(layout) {}
    size_t max_width() const {
        // The 3 counts the point, the "e" and the exponent's sign.
        return std::max(layout_.int_width + layout_.frac_width + layout_.exp_width + 3, size_t(4));
    }
    size_t operator()(size_t i, char* out) const {
        std::string_view t = texts_[i];
        // The 2 passed here plus the 1 that nonfinite_cell adds stand for the point, the "e" and
        // the exponent's sign, which makes this cell as wide as a finite one.
        if (is_nonfinite_text(t))
            return nonfinite_cell(layout_.int_width, layout_.frac_width + layout_.exp_width + 2, t, out);
        // Fraction and exponent are filled with zeros, not spaces: "1.5e-5" with frac_width 2 and
        // exp_width 2 becomes "1.50e-05". The sign is written separately, hence the magnitude
        // below.
        ExponentParts p = split_exponent_text(t);
        char* o = put_padded_left(p.int_part, layout_.int_width, ' ', out);
        *o++ = '.';
        o = put_padded_right(p.frac_part, layout_.frac_width, '0', o);
        *o++ = 'e';
        *o++ = p.exponent < 0 ? '-' : '+';
        // A 32-bit magnitude has at most 10 digits, so to_chars cannot run out of room.
        char digits[12];
        char* end = std::to_chars(digits, digits + sizeof digits, exponent_magnitude(p.exponent)).ptr;
        return size_t(put_padded_left(std::string_view(digits, size_t(end - digits)), layout_.exp_width, '0', o) - out);
    }
};

// What the float layout asks of the values: whether there are non-finite ones (-inf
// among them) and the range of the magnitudes of the finite non-zero ones.
struct Magnitudes {
    bool has_nonfinite = false, has_neg_inf = false, has_nonzero = false;
    // Starting values that leave the other operand unchanged in max and min, so a default object
    // can begin every fold.
    double max_abs = 0, min_abs = std::numeric_limits<double>::infinity();
    void see(double x) {
        if (!std::isfinite(x)) {
            has_nonfinite = true;
            // A NaN compares false here, so only -inf sets the flag.
            has_neg_inf |= x < 0;
        } else if (x != 0) {
            // Zeros are left out; a smallest magnitude of 0 would force the scientific layout on
            // any array containing one.
            double m = std::fabs(x);
            has_nonzero = true;
            max_abs = std::max(max_abs, m);
            min_abs = std::min(min_abs, m);
        }
    }
    Magnitudes with(const Magnitudes& o) const {
        Magnitudes m = *this;
        m.has_nonfinite |= o.has_nonfinite;
        m.has_neg_inf |= o.has_neg_inf;
        m.has_nonzero |= o.has_nonzero;
        m.max_abs = std::max(max_abs, o.max_abs);
        m.min_abs = std::min(min_abs, o.min_abs);
        return m;
    }
};

// In pieces on the pool for a large array.
Magnitudes magnitudes_of(const View& a) {
    return fold_pieces(a.size(), Magnitudes{}, [&](Magnitudes m, size_t b, size_t e) {
        for_each_element(a, b, e, [&](double x) { m.see(x); });
        return m;
    }, [](const Magnitudes& m, const Magnitudes& o) { return m.with(o); });
}

size_t nonfinite_or_shortest_exponent(double x, char* out) {
    // A length of 0 means x is finite, so the length doubles as the test.
    if (size_t n = write_nonfinite(x, out)) return n;
    return write_shortest_exponent(x, out);
}

}  // namespace

// The parts returned are views into `text` and are valid only as long as its characters are.
// "-1.5e-7" gives "-1", "5" and -7.
ExponentParts split_exponent_text(std::string_view text) {
    size_t e = position_of(text, 'e');
    std::string_view mantissa = text.substr(0, e);
    int32_t exponent = 0;
    if (e != text.npos) {
        // An optional sign, then decimal digits up to the end, within 32 bits; anything else reads as 0.
        std::string_view digits = text.substr(e + 1);
        bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        int64_t v = 0;
        bool reads = !digits.empty();
        for (char c : digits) {
            // The bound is tested before multiplying, so v stays far inside 64 bits however many
            // digits follow.
            if (c < '0' || c > '9' || v > (int64_t(1) << 31)) {
                reads = false;
                break;
            }
            v = v * 10 + (c - '0');
        }
        // Negated before the range check, so that -2147483648 is accepted while 2147483648 reads
        // as 0.
        if (negative) v = -v;
        if (reads && v >= INT32_MIN && v <= INT32_MAX) exponent = int32_t(v);
    }
    size_t dot = position_of(mantissa, '.');
    if (dot == mantissa.npos) return {mantissa, {}, exponent};
    return {mantissa.substr(0, dot), mantissa.substr(dot + 1), exponent};
}

RenderedText format_int_array(const View& a) {
    auto texts = ElementTexts::make(a, [](double x, char* out) { return write_integer(std::bit_cast<int64_t>(x), out); });
    return format_right_aligned(a.shape, texts);
}

size_t format_complex_element(double x, char* out) {
    if (std::isnan(x)) return append_literal("nan+nanj", out);
    if (std::isinf(x)) return append_literal(x > 0 ? "inf+0.j" : "-inf+0.j", out);
    size_t n;
    // The magnitude test must hold before the cast, since converting an out-of-range double to
    // int64_t is undefined. 3.0 takes this branch and becomes "3." before the suffix; 2.5 goes to
    // the shortest text.
    if (std::floor(x) == x && std::fabs(x) < COMPLEX_INTEGER_BOUND) {
        n = write_integer(int64_t(x), out);
        out[n++] = '.';
    } else {
        n = write_shortest_positional(x, out);
    }
    return n + append_literal("+0.j", out + n);
}

RenderedText format_complex_array(const View& a) {
    auto texts = ElementTexts::make(a, [](double x, char* out) { return format_complex_element(x, out); });
    return format_right_aligned(a.shape, texts);
}

RenderedText format_float_array(const View& a) {
    if (a.ndim() == 0) {
        char buf[NUMBER_TEXT_MAX];
        return RenderedText::of({buf, format_float_point(*a.ptr, buf)});
    }
    // First pass: the magnitudes of the finite values decide the layout.
    const Magnitudes m = magnitudes_of(a);
    const bool has_nonfinite = m.has_nonfinite, has_neg_inf = m.has_neg_inf;
    // The ratio must exceed the limit: 1 with 1000 stays fixed, 1 with 1001 turns scientific.
    // Arrays holding only zeros and non-finite values stay fixed.
    bool scientific = m.has_nonzero && (m.max_abs >= SCIENTIFIC_FROM || m.min_abs < SCIENTIFIC_BELOW ||
                                        m.max_abs / m.min_abs > SCIENTIFIC_RATIO);

    if (!scientific) {
        auto texts = ElementTexts::make(a, [](double x, char* o) { return format_float_point(x, o); });
        FixedLayout layout;
        texts.for_each([&](std::string_view t) {
            if (is_nonfinite_text(t)) return;
            size_t dot = position_of(t, '.');
            // The index of the point equals the number of characters before it, sign included:
            // "-12.5" asks for 3 integer characters and 1 decimal.
            layout.int_width = std::max(layout.int_width, dot == t.npos ? t.size() : dot);
            layout.frac_width = std::max(layout.frac_width, dot == t.npos ? 0 : t.size() - dot - 1);
        });
        // Must follow the loop, because the room still lacking for "nan" or "-inf" depends on the
        // final frac_width.
        if (has_nonfinite)
            layout.int_width = int_width_with_nonfinite(layout.int_width, layout.frac_width + 1, has_neg_inf);
        return format_array(a.shape, " ", FORMAT_LINE_WIDTH, FixedCell(texts, layout), " ");
    }
    auto texts = ElementTexts::make(a, nonfinite_or_shortest_exponent);
    ScientificLayout layout;
    texts.for_each([&](std::string_view t) {
        if (is_nonfinite_text(t)) return;
        ExponentParts p = split_exponent_text(t);
        layout.int_width = std::max(layout.int_width, p.int_part.size());
        layout.frac_width = std::max(layout.frac_width, p.frac_part.size());
        // The width starts at 2 and grows only for longer exponents: 1e100 makes it 3, and 1e5
        // beside it is then written with "e+005".
        layout.exp_width = std::max(layout.exp_width, decimal_digits(exponent_magnitude(p.exponent)));
    });
    if (has_nonfinite)
        layout.int_width =
            int_width_with_nonfinite(layout.int_width, layout.frac_width + layout.exp_width + 3, has_neg_inf);
    return format_array(a.shape, " ", FORMAT_LINE_WIDTH, ScientificCell(texts, layout), " ");
}

}  // namespace tvk
