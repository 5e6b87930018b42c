// The one-operand functions of the math group that are more than a rule: the absolute
// value (complex magnitudes) and rounding at a decimal scale, and the element map of a
// real part that keeps a dense input's layout.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>

#include "core/record.h"
#include "core/unary.h"
#include "mathematics/unary_rules.h"

namespace tvk {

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
