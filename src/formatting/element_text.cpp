#include "formatting/element_text.h"

#include <cmath>
#include <cstring>

#include "formatting/element_texts.h"

namespace tvk {
namespace {

// Values print as integers only below this magnitude.
constexpr double INTEGER_TEXT_BOUND = 1e16;
// 10^ELEMENT_DECIMALS, the scale of the rounding in format_float_point.
constexpr double DECIMAL_SCALE = 100000000.0;
// format_float_point writes exponent forms below the first and from the second magnitude.
constexpr double POINT_EXPONENT_BELOW = 1e-10;
constexpr double POINT_EXPONENT_FROM = 1e10;
constexpr int EXPONENT_DECIMALS = 10;

size_t copy_text(const char* text, char* out) {
    size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

bool integral_below_bound(double x) { return std::floor(x) == x && std::fabs(x) < INTEGER_TEXT_BOUND; }

// Drops trailing "0"s after the point (the text has one); the point itself goes too when asked.
size_t trim_fraction_zeros(char* out, size_t n, bool drop_point) {
    while (out[n - 1] == '0') --n;
    if (drop_point && out[n - 1] == '.') --n;
    return n;
}

}  // namespace

size_t format_float_short(double x, char* out) {
    if (size_t n = write_nonfinite(x, out)) return n;
    if (integral_below_bound(x)) return write_integer(int64_t(x), out);
    return trim_fraction_zeros(out, write_positional(x, ELEMENT_DECIMALS, out), true);
}

size_t format_float_point(double x, char* out) {
    if (size_t n = write_nonfinite(x, out)) return n;
    if (x == 0) return copy_text(std::signbit(x) ? "-0." : "0.", out);
    if (std::fabs(x) < POINT_EXPONENT_BELOW) return write_exponent(x, EXPONENT_DECIMALS, out);
    double scaled = x * DECIMAL_SCALE;
    double y = std::isfinite(scaled) ? std::round(scaled) / DECIMAL_SCALE : x;
    if (integral_below_bound(y)) {
        size_t n = write_integer(int64_t(y), out);
        out[n] = '.';
        return n + 1;
    }
    if (std::fabs(y) >= POINT_EXPONENT_FROM) return write_exponent(y, EXPONENT_DECIMALS, out);
    return trim_fraction_zeros(out, write_positional(y, ELEMENT_DECIMALS, out), false);
}

RenderedText array_body_text(const View& a) {
    auto texts = ElementTexts::make(a, [](double x, char* out) { return format_float_short(x, out); });
    return format_right_aligned(a.shape, texts);
}

}  // namespace tvk
