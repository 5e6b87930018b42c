/*
 * Converts between an array's doubles and packed items of the type a type string names. Both
 * directions first parse the string into byte order, kind and size, then choose a conversion by
 * kind and size. Writing asks the caller for memory only once that choice is made, then fills it
 * in logical order, piece by piece. Reading checks the byte count before it allocates, then runs
 * one sequential loop into a new row-major array. An array without elements returns after the
 * parse, before kind and size are judged.
 */
#include "buffer/array_interface.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/parallel.h"

namespace tvk {

namespace {

// Both helpers throw and never return, so a case that ends in one of them cannot fall through to
// the next.
[[noreturn]] void invalid() { throw_value_error("invalid array interface typestr"); }
[[noreturn]] void unsupported() { throw_value_error("unsupported array interface typestr"); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Byte length of the UTF-8 character starting at s[i].
size_t char_length(const std::string& s, size_t i) {
    size_t n = 1;
    while (i + n < s.size() && is_continuation(static_cast<unsigned char>(s[i + n]))) ++n;
    return n;
}

struct Typestr {
    bool big_endian = false;
    std::string kind;  // the second character, as UTF-8
    uint64_t size = 0;
};

// Splits a string such as ">i4" into big_endian true, kind "i" and size 4. Only a leading '>'
// selects reversed bytes; any other first character leaves items in the host's own order.
Typestr parse(const std::string& s) {
    Typestr t;
    if (s.empty()) invalid();
    size_t first = char_length(s, 0);
    if (first >= s.size()) invalid();  // fewer than two characters
    t.big_endian = first == 1 && s[0] == '>';
    t.kind = s.substr(first, char_length(s, first));
    // The size runs from the third byte on, which must start a character.
    if (s.size() <= 2 || is_continuation(static_cast<unsigned char>(s[2]))) invalid();
    size_t i = 2;
    // One plus sign is allowed, so "<f+8" reads as "<f8", but a plus with no digit after it is
    // refused.
    if (s[i] == '+') ++i;
    if (i == s.size()) invalid();
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') invalid();
        // Without the overflow checks a huge size could wrap into a supported one:
        // 18446744073709551624 is 2^64 + 8 and would pass as 8.
        if (__builtin_mul_overflow(t.size, uint64_t(10), &t.size) ||
            __builtin_add_overflow(t.size, uint64_t(s[i] - '0'), &t.size))
            invalid();
    }
    if (t.size == 0) invalid();
    return t;
}

// x truncated toward zero and clamped to [lo, hi]; NaN gives 0.
template <class I>
I saturate(double x) {
    // NaN and out-of-range values must be dealt with before the final cast, since converting them
    // to an integer type is undefined. For uint8_t, -3.7 gives 0, 255.9 gives 255 and 300.0 gives
    // 255.
    if (std::isnan(x)) return 0;
    double t = std::trunc(x);
    if (t <= double(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    // 2^(bits) for unsigned and 2^(bits-1) for signed is exact; anything at or above saturates.
    if (t >= std::ldexp(1.0, std::numeric_limits<I>::digits)) return std::numeric_limits<I>::max();
    return I(t);
}

// The value's bytes at `at`, reversed for a big-endian type.
template <class T, bool big_endian>
void store(char* at, T value) {
    // The order is a template parameter, so the element loop carries no test for it. Both branches
    // copy bytes instead of assigning a T, because the target may not be aligned for T.
    if constexpr (big_endian && sizeof(T) > 1) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (size_t i = 0; i < sizeof(T); ++i) at[i] = bytes[sizeof(T) - 1 - i];
    } else {
        std::memcpy(at, &value, sizeof(T));
    }
}

// Every element converted, in logical order, straight into `out`; large arrays are
// written by the pool, each piece its own stretch of bytes (and its first touch).
template <class T, bool big_endian, class Convert>
void write_all(const View& v, char* out, Convert convert) {
    // b and e count elements, so a piece begins b * sizeof(T) bytes in and keeps its own write
    // position. Pieces share only convert, which must therefore be callable from several threads
    // at once.
    split_range(v.size(), Cost::Cheap, [&](size_t b, size_t e) {
        char* at = out + b * sizeof(T);
        for_each_element(v, b, e, [&](double x) {
            store<T, big_endian>(at, convert(x));
            at += sizeof(T);
        });
    });
}

// The elements as items of type T: their buffer is asked for once the whole type string is
// known good, at its exact size.
template <class T, class Convert>
void write_items(const Array& x, const Typestr& t, const ByteBuffer& buffer, Convert convert) {
    // The product cannot overflow: items here are at most eight bytes, and the array's size at
    // eight bytes per element was already checked when it was built.
    char* out = buffer(x.size() * sizeof(T));
    if (t.big_endian) write_all<T, true>(x.view(), out, convert);
    else write_all<T, false>(x.view(), out, convert);
}

}  // namespace

void array_interface_bytes(const Array& x, const std::string& typestr, const ByteBuffer& buffer) {
    Typestr t = parse(typestr);
    if (x.size() == 0) {
        // The buffer is asked for even when nothing will be written, because a caller may create
        // its result inside that call, as array_interface_dict does.
        buffer(0);
        return;
    }
    // A kind longer than one byte becomes '\0', which matches no case and ends in the unsupported
    // error.
    char kind = t.kind.size() == 1 ? t.kind[0] : '\0';
    auto as_is = [](double v) { return v; };
    switch (kind) {
        case 'b':
            if (t.size != 1) unsupported();
            // NaN compares unequal to zero, so it is written as 1.
            return write_items<uint8_t>(x, t, buffer, [](double v) { return uint8_t(v != 0.0 ? 1 : 0); });
        case 'f':
            if (t.size == 4) return write_items<float>(x, t, buffer, [](double v) { return float(v); });
            if (t.size == 8) return write_items<double>(x, t, buffer, as_is);
            unsupported();
        case 'i':
            switch (t.size) {
                case 1: return write_items<int8_t>(x, t, buffer, saturate<int8_t>);
                case 2: return write_items<int16_t>(x, t, buffer, saturate<int16_t>);
                case 4: return write_items<int32_t>(x, t, buffer, saturate<int32_t>);
                case 8: return write_items<int64_t>(x, t, buffer, saturate<int64_t>);
            }
            unsupported();
        case 'u':
            switch (t.size) {
                case 1: return write_items<uint8_t>(x, t, buffer, saturate<uint8_t>);
                case 2: return write_items<uint16_t>(x, t, buffer, saturate<uint16_t>);
                case 4: return write_items<uint32_t>(x, t, buffer, saturate<uint32_t>);
                case 8: return write_items<uint64_t>(x, t, buffer, saturate<uint64_t>);
            }
            unsupported();
    }
    unsupported();
}

std::string array_interface_bytes(const Array& x, const std::string& typestr) {
    std::string out;
    // The string is resized once, to the exact count, so the pointer handed out stays valid while
    // the elements are written.
    array_interface_bytes(x, typestr, [&](size_t n) {
        out.resize(n);
        return out.data();
    });
    return out;
}

namespace {

// Gathers the item's bytes in a local array first, since p may have any alignment, and reverses
// them there for big-endian input.
template <class T>
T read_item(const char* p, bool big_endian) {
    char bytes[sizeof(T)];
    if (big_endian)
        for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = p[sizeof(T) - 1 - i];
    else
        std::memcpy(bytes, p, sizeof(T));
    T v;
    std::memcpy(&v, bytes, sizeof(T));
    return v;
}

// Does no bounds check of its own: the caller must have made sure that n whole items lie at p and
// that out has room for n doubles.
template <class T, class Convert>
void read_all(double* out, const char* p, size_t n, bool big_endian, Convert convert) {
    for (size_t i = 0; i < n; ++i) out[i] = convert(read_item<T>(p + i * sizeof(T), big_endian));
}

// 64-bit integers beyond 2^53 in magnitude may be rounded: 2^53 + 1 reads back as 2^53.
constexpr auto to_double = [](auto v) { return double(v); };

}  // namespace

Array array_from_typed_bytes(const char* p, size_t n, const std::string& typestr, const Shape& shape) {
    Typestr t = parse(typestr);
    // count starts at 1, so an empty shape needs one item. Shape {2, 3} with "<f4" gives count 6
    // and need 24 bytes.
    size_t count = 1, need;
    bool fits = true;
    for (size_t d : shape) fits = fits && !__builtin_mul_overflow(count, d, &count);
    // Because this precedes the allocation and an item takes at least one byte, the result never
    // takes more than eight times the n bytes supplied.
    if (!fits || __builtin_mul_overflow(count, t.size, &need) || need > n)
        throw_value_error("buffer smaller than shape requires");
    Array out = Array::uninitialized(shape);
    if (count == 0) return out;
    // A new array is contiguous and row-major, so the i-th item goes to r[i].
    double* r = out.origin();
    bool be = t.big_endian;
    char kind = t.kind.size() == 1 ? t.kind[0] : '\0';
    switch (kind) {
        case 'b':
            if (t.size != 1) unsupported();
            // Any nonzero byte counts as true and becomes exactly 1.0, not its own value.
            read_all<uint8_t>(r, p, count, be, [](uint8_t v) { return v != 0 ? 1.0 : 0.0; });
            return out;
        case 'f':
            if (t.size == 4) read_all<float>(r, p, count, be, to_double);
            else if (t.size == 8) read_all<double>(r, p, count, be, to_double);
            else unsupported();
            return out;
        case 'i':
            switch (t.size) {
                case 1: read_all<int8_t>(r, p, count, be, to_double); return out;
                case 2: read_all<int16_t>(r, p, count, be, to_double); return out;
                case 4: read_all<int32_t>(r, p, count, be, to_double); return out;
                case 8: read_all<int64_t>(r, p, count, be, to_double); return out;
            }
            unsupported();
        case 'u':
            switch (t.size) {
                case 1: read_all<uint8_t>(r, p, count, be, to_double); return out;
                case 2: read_all<uint16_t>(r, p, count, be, to_double); return out;
                case 4: read_all<uint32_t>(r, p, count, be, to_double); return out;
                case 8: read_all<uint64_t>(r, p, count, be, to_double); return out;
            }
            unsupported();
    }
    unsupported();
}

}  // namespace tvk
