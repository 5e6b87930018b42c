// The two-operand element-wise engine. One driver, `broadcast_apply`, runs any
// element rule f(a, b) over two arrays:
//
//   equal shapes        -> lockstep over both operands where they lie
//   first operand 0-d   -> f(s, x) mapped over the second
//   second operand 0-d  -> f(x, s) mapped over the first
//   otherwise           -> broadcast, then lockstep over the stretched operands
//
// below the threshold of result elements of the rule's cost class (cost_of: Cheap unless
// the rule declares another) on the calling thread, from it on the worker pool. A rule is any callable double(double, double); the engine never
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
#include "core/lockstep.h"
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

// f over two operands of one shape (the operands themselves or their stretched views);
// `layout` are the traversals that decide the result's memory order.
template <class Rule>
Array pair_map(const View& a, const View& b, std::initializer_list<Traversal> layout, const Rule& rule,
               Cost cost = cost_of<Rule>()) {
    bool col = lockstep_column_major(layout);
    Array out = uninitialized_in_order(a.shape, col);
    lockstep_run<2>(out, col, {a, b}, cost, rule);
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

// f with a one-element value over every element of x: the one-operand map, whose result
// keeps a dense operand's steps on the calling thread and follows the lockstep order
// rule of the operand alone on the pool.
template <Side side, class Rule>
Array map_with_scalar(const Array& x, double s, const Rule& rule, Cost cost = cost_of<Rule>()) {
    return map_unary(x, WithScalar<side, Rule>{rule, s}, cost, MapOrder::Pooled);
}

// ---- the driver -------------------------------------------------------------------------
// f(a, b) over two real arrays, or ValueError with the engine's texts.
template <class Rule>
Array broadcast_apply(const Array& a, const Array& b, const Rule& rule = {}, Cost cost = cost_of<Rule>()) {
    const Shape& sa = a.shape();
    const Shape& sb = b.shape();
    if (sa == sb) return pair_map(a.view(), b.view(), {{&sa, &a.strides()}, {&sb, &b.strides()}}, rule, cost);
    if (a.ndim() == 0) return map_with_scalar<Side::First>(b, *a.origin(), rule, cost);
    if (b.ndim() == 0) return map_with_scalar<Side::Second>(a, *b.origin(), rule, cost);
    Shape result = broadcast_result_shape(sa, sb);
    // The result is laid out as if each operand had been copied row-major and stretched;
    // the walk itself reads the operands where they lie.
    Strides va = stretched_strides(sa, row_major_strides(sa), result);
    Strides vb = stretched_strides(sb, row_major_strides(sb), result);
    View wa{a.origin(), result, stretched_strides(sa, a.strides(), result)};
    View wb{b.origin(), result, stretched_strides(sb, b.strides(), result)};
    return pair_map(wa, wb, {{&result, &va}, {&result, &vb}}, rule, cost);
}

// The same rule with its operands exchanged: the reflected operators compute other op self
// with self as the engine's first operand.
template <class Rule>
struct Swapped {
    Rule rule;
    double operator()(double a, double b) const { return rule(b, a); }
};

}  // namespace tvk
