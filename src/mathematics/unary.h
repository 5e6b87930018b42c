// The one-operand functions of the math group and the class's element maps, as plain
// functions over records: a rule, its cost class and, where the function has one, its
// complex form. The one-operand map does the rest.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "core/record.h"
#include "core/unary.h"
#include "mathematics/unary_rules.h"

namespace tvk {

// The real map of `data`; an imaginary part is neither read nor reported. On the pool the
// result is row-major or column-major by the input's leaning.
template <class Rule, Cost cost>
NdArray real_function(const NdArray& x) {
    return NdArray(map_unary(x.data, Rule{}, cost, MapOrder::Pooled));
}

// The complex form over both parts when `imag` is present, else the real map.
template <class Rule, Cost cost, class ComplexForm>
NdArray complex_function(const NdArray& x) {
    if (!x.imag) return real_function<Rule, cost>(x);
    auto [re, im] = map_parts<2>(x.data, *x.imag, ComplexForm{}, Cost::Transcendental);
    return NdArray(std::move(re), std::move(im));
}

// Sign bits cleared; a complex array gives its magnitudes (a real array).
NdArray math_abs(const NdArray& x);

// An element map of the real part that keeps a dense input's layout on every path.
template <class Rule>
Array part_map(const Array& x, const Rule& rule = {}, Cost cost = Cost::Cheap) {
    return map_unary(x, rule, cost);
}

// Rounding halves away from zero, with `ndigits` at that decimal scale.
Array round_to_digits(const Array& x, std::optional<int32_t> ndigits);

}  // namespace tvk
