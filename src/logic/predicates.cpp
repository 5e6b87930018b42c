#include "logic/predicates.h"

#include <algorithm>

#include "logic/comparison_rules.h"

namespace tvk {
namespace {

constexpr size_t BLOCK = 2048;

// Elements [begin, end) of `a` in logical order: in place for a row-major array,
// else gathered into `buffer`.
const double* logical_block(const Array& a, size_t begin, size_t end, double* buffer) {
    if (a.is_row_major()) return a.origin() + begin;
    View v = a.view();
    double* out = buffer;
    for_each_row<1>(v.shape, {&v.strides}, std::array<const double*, 1>{v.ptr}, begin, end,
                    [&](const std::array<const double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                        for (size_t i = 0; i < len; ++i) out[i] = p[0][ptrdiff_t(i) * s[0]];
                        out += len;
                    });
    return buffer;
}

// True when pair(x, y) holds for every pair; a and b have the same element count.
// Each block is tested whole (so the test vectorises), and the walk stops after the
// first block with a failing pair.
template <class Pair>
bool every_pair(const Array& a, const Array& b, Pair pair) {
    size_t n = a.size();
    double ba[BLOCK], bb[BLOCK];
    for (size_t begin = 0; begin < n; begin += BLOCK) {
        size_t end = std::min(n, begin + BLOCK);
        const double* x = logical_block(a, begin, end, ba);
        const double* y = logical_block(b, begin, end, bb);
        bool ok = true;
        for (size_t i = 0; i < end - begin; ++i) ok &= pair(x[i], y[i]);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool allclose_kernel(const Array& a, const Array& b, double rtol, double atol) {
    if (a.size() != b.size()) return false;
    IsClose rule{atol, rtol};
    return every_pair(a, b, [&](double x, double y) { return rule.close(x, y); });
}

bool array_equal_kernel(const Array& a, const Array& b) {
    if (a.shape() != b.shape()) return false;
    return every_pair(a, b, [](double x, double y) { return x == y; });
}

}  // namespace tvk
