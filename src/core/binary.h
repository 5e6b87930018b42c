// The two-operand element-wise engine. One driver, `broadcast_apply`, runs any
// element rule f(a, b) over two arrays:
//
//   equal shapes        -> lockstep over both operands where they lie
//   first operand 0-d   -> f(s, x) mapped over the second
//   second operand 0-d  -> f(x, s) mapped over the first
//   otherwise           -> broadcast, then lockstep over the stretched operands
//
// below the cheap cost class's threshold of result elements on the calling thread,
// from it on the worker pool. A rule is any callable double(double, double); the engine never
// reorders its operands, so a rule sees the first operand's element first on
// every path. Results never depend on the path taken, the number of threads or
// the split; only their memory order does, by the rules below.
#pragma once
#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "core/array.h"
#include "core/layout.h"
#include "core/parallel.h"
#include "core/record.h"
#include "core/unary.h"

namespace tvk {

// ---- broadcasting -----------------------------------------------------------------
// Result shape of two operands of at least one axis each (aligned at their last axes);
// ValueError "Incompatible shapes for broadcasting: [..] and [..]" at the first
// incompatible axis, then "Broadcasting failed" when the lengths other than 0 multiply
// beyond the signed 64-bit range. (A result whose bytes do not fit is ShapeError
// RangeLimited, a failed allocation MemoryError: both before any element is computed.)
Shape broadcast_result_shape(const Shape& a, const Shape& b);
// Throws the engine's "Broadcasting failed" when the non-zero lengths overflow.
void check_broadcast_extent(const Shape& result);
// Steps of `shape` stretched to `result` (step 0 along stretched and added axes).
Strides stretched_strides(const Shape& shape, const Strides& strides, const Shape& result);

// ---- the walk ----------------------------------------------------------------------
// Writes out[i] = f(in_0[i], ..., in_K-1[i]) over the logical positions [begin, end)
// of `shape`, walked in the result's memory order (the last axis fastest for a
// row-major result, the first for a column-major one), so a range is a contiguous
// stretch of the result's storage. Inputs may have any steps, 0 included.
template <size_t K, class F>
void lockstep_fill(Array& out, bool column_major, const std::array<View, K>& in, size_t begin, size_t end, F&& f) {
    Shape shape = out.shape();
    std::array<Strides, K + 1> steps;
    for (size_t k = 0; k < K; ++k) steps[k] = in[k].strides;
    steps[K] = out.strides();
    if (column_major) {
        std::reverse(shape.begin(), shape.end());
        for (auto& s : steps) std::reverse(s.begin(), s.end());
    }
    std::array<const Strides*, K + 1> sp;
    std::array<const double*, K + 1> bases;
    for (size_t k = 0; k < K; ++k) sp[k] = &steps[k], bases[k] = in[k].ptr;
    sp[K] = &steps[K];
    bases[K] = out.origin();
    for_each_row<K + 1>(shape, sp, bases, begin, end,
                        [&](const std::array<const double*, K + 1>& p, size_t n,
                            const std::array<ptrdiff_t, K + 1>& st) {
                            // The last pointer is the result's own storage.
                            double* r = const_cast<double*>(p[K]);
                            bool unit = true;
                            for (size_t k = 0; k <= K; ++k) unit = unit && st[k] == 1;
                            if (unit) {
                                [&]<size_t... I>(std::index_sequence<I...>) {
                                    for (size_t i = 0; i < n; ++i) r[i] = f(p[I][i]...);
                                }(std::make_index_sequence<K>{});
                            } else {
                                [&]<size_t... I>(std::index_sequence<I...>) {
                                    for (size_t i = 0; i < n; ++i)
                                        r[ptrdiff_t(i) * st[K]] = f(p[I][ptrdiff_t(i) * st[I]]...);
                                }(std::make_index_sequence<K>{});
                            }
                        });
}

// Runs lockstep_fill over all of `out`, on the pool when `parallel`. Inputs that lie
// contiguous in the result's order are one flat run, position i of each block to
// position i of the result.
template <size_t K, class F>
void lockstep_run(Array& out, bool column_major, const std::array<View, K>& in, bool parallel, F&& f) {
    size_t n = out.size();
    if (n == 0) return;
    bool flat = true;
    for (const View& v : in) flat = flat && contiguous_steps(v.shape, v.strides, column_major);
    auto piece = [&](size_t b, size_t e) {
        if (!flat) return lockstep_fill<K>(out, column_major, in, b, e, f);
        double* r = out.origin();
        [&]<size_t... I>(std::index_sequence<I...>) {
            for (size_t i = b; i < e; ++i) r[i] = f(in[I].ptr[i]...);
        }(std::make_index_sequence<K>{});
    };
    if (parallel) parallel_for(n, parallel_grain(n), piece);
    else piece(0, n);
}

// f over two operands of one shape (the operands themselves or their stretched views);
// `layout` are the traversals that decide the result's memory order.
template <class Rule>
Array pair_map(const View& a, const View& b, std::initializer_list<Traversal> layout, const Rule& rule) {
    bool col = lockstep_column_major(layout);
    Array out = uninitialized_in_order(a.shape, col);
    lockstep_run<2>(out, col, {a, b}, goes_parallel(out.size(), Cost::Cheap), rule);
    return out;
}

// ---- one-element operand -------------------------------------------------------------
enum class Side { First, Second };  // the side the one-element value s takes in f

template <Side side, class Rule>
struct WithScalar {
    const Rule& rule;
    double s;
    double operator()(double x) const {
        if constexpr (side == Side::First) return rule(s, x);
        else return rule(x, s);
    }
};

// Sequential map: a dense operand (one gap-free block, any axis order or direction)
// is mapped block to block and the result keeps its steps; any other is walked in
// logical order into a row-major result.
template <Side side, class Rule>
Array scalar_map(const Array& x, double s, const Rule& rule) {
    return map_unary(x, WithScalar<side, Rule>{rule, s}, Cost::Cheap);
}

// Parallel map: the result's order follows the lockstep rule for the operand alone.
template <Side side, class Rule>
Array scalar_map_par(const Array& x, double s, const Rule& rule) {
    bool col = lockstep_column_major({{&x.shape(), &x.strides()}});
    Array out = uninitialized_in_order(x.shape(), col);
    lockstep_run<1>(out, col, {x.view()}, true, WithScalar<side, Rule>{rule, s});
    return out;
}

// f with a one-element value over every element of x, sequential or parallel by x's size.
template <Side side, class Rule>
Array map_with_scalar(const Array& x, double s, const Rule& rule) {
    if (x.ndim() == 0 || !goes_parallel(x.size(), Cost::Cheap)) return scalar_map<side>(x, s, rule);
    return scalar_map_par<side>(x, s, rule);
}

// ---- the driver -------------------------------------------------------------------------
// f(a, b) over two real arrays, or ValueError with the engine's texts.
template <class Rule>
Array broadcast_apply(const Array& a, const Array& b, const Rule& rule = {}) {
    const Shape& sa = a.shape();
    const Shape& sb = b.shape();
    if (sa == sb) return pair_map(a.view(), b.view(), {{&sa, &a.strides()}, {&sb, &b.strides()}}, rule);
    if (a.ndim() == 0) return map_with_scalar<Side::First>(b, *a.origin(), rule);
    if (b.ndim() == 0) return map_with_scalar<Side::Second>(a, *b.origin(), rule);
    Shape result = broadcast_result_shape(sa, sb);
    // The result is laid out as if each operand had been copied row-major and stretched;
    // the walk itself reads the operands where they lie.
    Strides va = stretched_strides(sa, row_major_strides(sa), result);
    Strides vb = stretched_strides(sb, row_major_strides(sb), result);
    View wa{a.origin(), result, stretched_strides(sa, a.strides(), result)};
    View wb{b.origin(), result, stretched_strides(sb, b.strides(), result)};
    return pair_map(wa, wb, {{&result, &va}, {&result, &vb}}, rule);
}

// The same rule with its operands exchanged: the reflected operators compute other op self
// with self as the engine's first operand.
template <class Rule>
struct Swapped {
    Rule rule;
    double operator()(double a, double b) const { return rule(b, a); }
};

}  // namespace tvk
