#include "logic/predicates.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/interrupt.h"
#include "logic/comparison_rules.h"

namespace tvk {
namespace {

constexpr size_t BLOCK = 1024;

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

// True when the predicate rule gives 1.0 for every pair of the two arrays' elements;
// a and b have the same element count. The answers of a block are counted, not stored:
// a stored block of answers can sit at the same offset in a 4 KiB page as the inputs
// (which start on huge-page boundaries), and each store then stalls the loads after it.
// The count vectorises; the walk stops after the first block holding a 0.0.
template <class Rule>
bool every_pair(const Array& a, const Array& b, const Rule& rule) {
    // Room to gather a block of each operand that is not row-major (off the stack: a signal
    // handler may nest another call inside this one's checks).
    const bool gathers = !a.is_row_major() || !b.is_row_major();
    std::vector<double> gathered(gathers ? 2 * std::min(a.size(), BLOCK) : 0);
    double* ba = gathered.data();
    double* bb = ba + (gathers ? std::min(a.size(), BLOCK) : 0);
    bool every = true;
    in_checked_blocks(a.size(), [&](size_t from, size_t to) {
        for (size_t begin = from; begin < to && every; begin += BLOCK) {
            size_t len = std::min(to - begin, BLOCK);
            const double* x = logical_block(a, begin, begin + len, ba);
            const double* y = logical_block(b, begin, begin + len, bb);
            size_t held = 0;
            for (size_t i = 0; i < len; ++i) held += size_t(rule(x[i], y[i]) == 1.0);
            every = held == len;
        }
    });
    return every;
}

// Exact IEEE equality: +0.0 equals -0.0, a NaN equals nothing.
struct SameValue {
    double operator()(double a, double b) const { return truth(a == b); }
};

}  // namespace

bool allclose_kernel(const Array& a, const Array& b, double rtol, double atol) {
    if (a.size() != b.size()) return false;
    return every_pair(a, b, IsClose{atol, rtol});
}

bool array_equal_kernel(const Array& a, const Array& b) {
    if (a.shape() != b.shape()) return false;
    return every_pair(a, b, SameValue{});
}

}  // namespace tvk
