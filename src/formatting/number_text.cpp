#include "formatting/number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/errors.h"

namespace tvk {
namespace {

// Rewrites the exponent that to_chars writes ("e+08", "e-11", "e+300") in place as
// a plain integer ("e8", "e-11", "e300"); returns the new end.
char* plain_exponent(char* begin, char* end) {
    char* e = static_cast<char*>(std::memchr(begin, 'e', size_t(end - begin)));
    if (!e) return end;
    char* src = e + 1;
    char* dst = e + 1;
    if (*src == '-') *dst++ = *src++;
    else if (*src == '+') ++src;
    while (src + 1 < end && *src == '0') ++src;  // keep the last digit of an exponent 0
    while (src < end) *dst++ = *src++;
    return dst;
}

char* checked(std::to_chars_result r) {
    if (r.ec != std::errc()) fault("number text does not fit its buffer");
    return r.ptr;
}

}  // namespace

size_t write_integer(int64_t v, char* out) { return size_t(checked(std::to_chars(out, out + 24, v)) - out); }

size_t write_nonfinite(double x, char* out) {
    if (std::isnan(x)) return size_t(std::copy_n("nan", 3, out) - out);
    if (std::isinf(x)) return x > 0 ? size_t(std::copy_n("inf", 3, out) - out) : size_t(std::copy_n("-inf", 4, out) - out);
    return 0;
}

// Positional text of x with `decimals` places by exact integer arithmetic, for the
// common case of a fraction-carrying double whose scaled value fits 63 bits: x is
// m * 2^-shift exactly, so x * 10^decimals is m * 10^decimals / 2^shift, rounded here
// with halves to even. Returns 0 when the case does not apply.
size_t write_positional_exact(double x, int decimals, char* out) {
    static constexpr uint64_t pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                         1000000000, 10000000000, 100000000000, 1000000000000};
    if (decimals < 0 || decimals > 12) return 0;
    uint64_t bits = std::bit_cast<uint64_t>(x);
    int biased = int((bits >> 52) & 0x7ff);
    uint64_t m = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0x7ff) return 0;
    int shift;  // x = m * 2^-shift
    if (biased == 0) {
        shift = 1074;
    } else {
        m |= uint64_t(1) << 52;
        shift = 1075 - biased;
    }
    if (shift <= 0) return 0;  // an integer of 2^53 or more: the library writes its digits
    using u128 = unsigned __int128;
    u128 scaled = u128(m) * pow10[decimals];  // below 2^53 * 10^12 < 2^93
    u128 q;
    if (shift >= 94) {
        q = 0;  // scaled < 2^93 <= half of 2^shift: rounds to zero
    } else {
        q = scaled >> shift;
        u128 rest = scaled - (q << shift), half = u128(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
    }
    if (q >> 63) return 0;
    uint64_t v = uint64_t(q);
    char* o = out;
    if (bits >> 63) *o++ = '-';
    o = std::to_chars(o, o + 24, v / pow10[decimals]).ptr;
    if (decimals > 0) {
        *o++ = '.';
        uint64_t frac = v % pow10[decimals];
        for (int i = decimals - 1; i >= 0; --i, frac /= 10) o[i] = char('0' + frac % 10);
        o += decimals;
    }
    return size_t(o - out);
}

size_t write_positional(double x, int decimals, char* out) {
    if (size_t n = write_positional_exact(x, decimals, out)) return n;
    return size_t(checked(std::to_chars(out, out + NUMBER_TEXT_MAX, x, std::chars_format::fixed, decimals)) - out);
}

size_t write_exponent(double x, int decimals, char* out) {
    char* end = checked(std::to_chars(out, out + NUMBER_TEXT_MAX, x, std::chars_format::scientific, decimals));
    return size_t(plain_exponent(out, end) - out);
}

size_t write_shortest_exponent(double x, char* out) {
    char* end = checked(std::to_chars(out, out + NUMBER_TEXT_MAX, x, std::chars_format::scientific));
    return size_t(plain_exponent(out, end) - out);
}

size_t write_shortest_positional(double x, char* out) {
    // Lay the shortest significant digits out positionally; the library's own fixed
    // form writes the exact binary value of large doubles instead of the shortest digits.
    char sci[40];
    char* end = checked(std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific));
    const char* p = sci;
    char* o = out;
    if (*p == '-') *o++ = *p++;
    char digits[20];
    size_t nd = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    if (nd == 1 && digits[0] == '0') {  // zero: to_chars writes 0e+00
        *o++ = '0';
        return size_t(o - out);
    }
    if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
        std::memcpy(o, digits, nd);
        o += nd;
    } else if (size_t(exponent) + 1 >= nd) {  // all digits before the point, zeros after them
        std::memcpy(o, digits, nd);
        o += nd;
        for (size_t i = nd; i < size_t(exponent) + 1; ++i) *o++ = '0';
    } else {
        size_t whole = size_t(exponent) + 1;
        std::memcpy(o, digits, whole);
        o += whole;
        *o++ = '.';
        std::memcpy(o, digits + whole, nd - whole);
        o += nd - whole;
    }
    return size_t(o - out);
}

}  // namespace tvk
