#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "errors.h"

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

size_t write_positional(double x, int decimals, char* out) {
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
