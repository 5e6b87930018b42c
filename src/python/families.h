// Operation families: an element-wise, reduction or scan operation is an element rule
// plus one table row. The family owns what every member repeats: which parts it reads
// (real parts, or both when a complex form exists), the cost class (a two-operand
// rule's own `cost`, Cheap where it declares none; a one-operand family's declared
// one), the result's memory order, the axis, and the entry and policies that the
// function and the method rows share.
//
//     function<"hypot", two_operand<Hypot>, "x1", "x2">()
//     function<"add", two_operand<Add, Parts::Complex>, "x1", "x2">()
//     function<"sin", one_operand<Sin, transcendental_pooled, ComplexSin>, "x">(detached)
//     function<"heaviside", one_operand<Heaviside, cheap, NoComplexForm, double>, "x", "h0">()
//     reduction_function<"sum", reduction<total>>()
//     scan_method<"cumsum", scan<Add{}, 0.0>>()
//
// A rule with parameters (Heaviside{h0}) is built from the entry's trailing arguments,
// in the rule's member order.
#pragma once
#include "core/binary.h"
#include "core/complex_binary.h"
#include "core/lanes.h"
#include "core/unary.h"
#include "python/binding.h"

namespace tvk::py {

// ---- two operands, broadcast ---------------------------------------------------------
// Which parts a two-operand family reads: the real parts only (the result is real), or
// both, taking the complex path when either operand is complex.
enum class Parts { Real, Complex };

template <class Rule, Parts parts = Parts::Real, class... Params>
NdArray two_operand(const NdArray& x1, const NdArray& x2, Params... params) {
    if constexpr (parts == Parts::Complex)
        if (x1.imag || x2.imag) return complex_binary<Rule>(x1, x2, Rule{params...});
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{params...}));
}

// ---- one operand ---------------------------------------------------------------------
// The cost class of a one-operand rule and the memory order of its result: Dense keeps
// a dense input's layout on every path, Pooled lays a result made on the pool out by the
// input's leaning.
struct Elementwise {
    Cost cost = Cost::Cheap;
    MapOrder order = MapOrder::Dense;
};
inline constexpr Elementwise cheap{};
inline constexpr Elementwise transcendental{Cost::Transcendental};
inline constexpr Elementwise cheap_pooled{Cost::Cheap, MapOrder::Pooled};
inline constexpr Elementwise transcendental_pooled{Cost::Transcendental, MapOrder::Pooled};
inline constexpr Elementwise square_root_pooled{Cost::SquareRoot, MapOrder::Pooled};

// A rule without a complex form reads the real part only.
struct NoComplexForm {};

// The map of the real part by Rule; with a complex form, a complex operand maps both parts
// by it (transcendental cost) and the result is complex.
template <class Rule, Elementwise how = cheap, class ComplexForm = NoComplexForm, class... Params>
NdArray one_operand(const NdArray& x, Params... params) {
    if constexpr (!std::is_same_v<ComplexForm, NoComplexForm>) {
        if (x.imag) {
            auto [re, im] = map_parts<2>(x.data, *x.imag, ComplexForm{}, Cost::Transcendental);
            return NdArray(std::move(re), std::move(im));
        }
    }
    return NdArray(map_unary(x.data, Rule{params...}, how.cost, how.order));
}

// ---- reductions and scans along an axis --------------------------------------------
// The axis of both is optional, an integer counting from the end when negative.

// Folds by fold rules (core/lanes.h) given as values: `whole` over all elements (a 0-d
// result without an axis), `lane` down every lane along the axis; with `pool_lanes` the
// lanes go to the pool whatever their number.
inline constexpr bool pool_lanes = true;
template <auto whole, auto lane = whole, bool pool = false>
Array reduction(const Array& x, std::optional<int64_t> axis) {
    return fold_over(x, axis, whole, lane, pool);
}
// Runs acc = op(acc, x) from `start`, writing every running value: over all elements in
// logical order (a 1-D result) without an axis, else down every lane along it.
template <auto op, double start>
Array scan(const Array& x, std::optional<int64_t> axis) {
    return scan_over(x, axis, start, op);
}

// The rows of a reduction or a scan (whatever its entry): the module function `name(x,
// axis=None)` runs detached, the method `a.name(axis=None)` attached; a scan's method
// runs detached.
template <Name FName, auto Entry, class Policy = DetachedTag>
constexpr Row reduction_function(Policy policy = {}) {
    return function<FName, Entry, "x", "axis">(policy);
}
template <Name FName, auto Entry>
constexpr Row reduction_method() {
    return method<FName, Entry, "axis">();
}
template <Name FName, auto Entry>
constexpr Row scan_method() {
    return method<FName, Entry, "axis">(detached);
}

}  // namespace tvk::py
