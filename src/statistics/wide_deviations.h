// Deviations from a mean carried in double-double, for data taken again at unit scale
// (core/rescale.h).
//
// Far from unit scale a deviation x - mean, rounded from a rounded mean, can miss the true one
// by a rounding of the mean as well as its own, and a sum of its squares or products by more.
// There each deviation is carried to about 106 bits instead, from the mean x0 + shift (x0 the
// first element, shift the mean of the exact differences x - x0, so that equal elements give
// exact zeros), and so are the sums of their squares and products: a variance, covariance or
// correlation taken from them is rounded once, at its end.
#pragma once
#include <array>
#include <vector>

#include "core/cpu_level.h"
#include "core/double_double.h"
#include "core/interrupt.h"
#include "core/parallel.h"

namespace tvk {

// A running sum of double-doubles of either sign: the high parts summed without error, the
// rest plainly, within a few n·2^-106 of the sum of the terms' magnitudes.
struct WideSum {
    double hi = 0.0, lo = 0.0;
    void add(DD term) {
        const DD s = two_sum(hi, term.hi);
        hi = s.hi;
        lo = lo + (s.lo + term.lo);
    }
    DD total() const { return fast_two_sum(hi, lo); }
};

// Terms summed in RUNNING_SUMS interleaved running sums (term j of a piece to sum j mod
// RUNNING_SUMS), whose chains of dependent additions then overlap: four take the double-double
// sums to about the speed of their arithmetic.
inline constexpr size_t RUNNING_SUMS = 4;

// term(0) + ... + term(n - 1) in double-double. With `split`, in the fixed pieces of
// split_pieces(n) on the pool, their sums added in order: the cut depends on n alone, so the
// bits do not depend on the threads. Each block runs at the CPU's level, where the exact
// products' fused multiply-adds are instructions rather than library calls.
template <class Term>
DD wide_sum(size_t n, bool split, Term&& term) {
    using Sums = std::array<WideSum, RUNNING_SUMS>;
    auto piece = [&](size_t begin, size_t end) {
        const Sums sums = fold_in_checked_blocks(end - begin, Sums{}, [&](Sums s, size_t b, size_t e) {
            at_cpu_level([&] {
                for (size_t j = b; j < e; ++j) s[j % RUNNING_SUMS].add(term(begin + j));
            });
            return s;
        });
        WideSum all;
        for (const WideSum& s : sums) all.add(s.total());
        return all.total();
    };
    const Pieces pieces = split ? split_pieces(n) : Pieces::whole(n);
    if (pieces.count == 1) return piece(0, n);  // a short lane: no list of pieces to allocate
    std::vector<DD> part(pieces.count);
    pieces.run([&](size_t i, size_t begin, size_t end) { part[i] = piece(begin, end); });
    WideSum all;
    for (const DD& p : part) all.add(p);
    return all.total();
}

// The mean of n >= 1 elements as origin + shift, origin the first of them.
struct WideMean {
    double origin;
    DD shift;
    // x less the mean, within a few 2^-106 of |x - origin| + |shift|.
    DD deviation(double x) const { return add_loose(two_sum(x, -origin), -shift); }
};

// The mean of the n >= 1 elements at(0 .. n) (see wide_sum for `split`).
template <class At>
WideMean wide_mean(size_t n, bool split, At&& at) {
    const double origin = at(0);
    const DD sum = wide_sum(n, split, [&](size_t t) { return two_sum(at(t), -origin); });
    return {origin, sum / DD{double(n), 0.0}};
}

// The variance of the n >= 1 elements at(0 .. n) in double-double (see wide_sum for `split`).
template <class At>
DD wide_variance(size_t n, bool split, At&& at) {
    const WideMean mean = wide_mean(n, split, at);
    const DD squares = wide_sum(n, split, [&](size_t t) {
        const DD d = mean.deviation(at(t));
        return d * d;
    });
    return squares / DD{double(n), 0.0};
}

}  // namespace tvk
