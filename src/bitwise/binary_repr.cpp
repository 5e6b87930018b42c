#include "bitwise/binary_repr.h"

#include <bit>
#include <new>

namespace tvk {
namespace {

// The base-2 digits of v without leading zeros ("0" for 0).
std::string digits_of(uint64_t v) {
    if (v == 0) return "0";
    std::string s;
    for (int i = 63 - std::countl_zero(v); i >= 0; --i) s.push_back(((v >> i) & 1) ? '1' : '0');
    return s;
}

std::string filled(char fill, uint64_t count, const std::string& tail) {
    uint64_t total = count + tail.size();
    if (count > std::string().max_size() - tail.size()) throw std::bad_alloc();
    std::string s;
    s.reserve(size_t(total));
    s.append(size_t(count), fill);
    s += tail;
    return s;
}

}  // namespace

std::string binary_repr_text(int64_t num, std::optional<uint64_t> width) {
    // |num| as an unsigned word: 2^63 for -2^63.
    uint64_t magnitude = num < 0 ? 0 - uint64_t(num) : uint64_t(num);
    uint64_t w = width ? *width : (num == 0 ? 1 : uint64_t(64 - std::countl_zero(magnitude)));
    if (num >= 0) {
        std::string d = digits_of(uint64_t(num));
        return d.size() >= w ? d : filled('0', w - d.size(), d);
    }
    if (w >= 64) return filled('1', w - 64, digits_of(uint64_t(num)));
    // 2^w + num, exact in 128 bits; negative only when num < -2^w.
    __int128 v = (__int128(1) << w) + num;
    if (v < 0) return digits_of(uint64_t(int64_t(v)));
    std::string d = digits_of(uint64_t(v));
    return d.size() >= w ? d : filled('0', w - d.size(), d);
}

}  // namespace tvk
