// Distinct values and sets of values: unique and its variants, the set functions,
// membership, and unique slices along an axis. All read the real part only, in
// logical order, and return new arrays.
#pragma once
#include <cstdint>
#include <vector>

#include "core/array.h"

namespace tvk {

// The distinct values of all `parts` together in total order, as a 1-D array: -0.0
// stored as +0.0, at most one NaN of each sign (the first of its run) and, with no
// number between them, one NaN in all.
Array sorted_unique_total(const std::vector<const Array*>& parts);

// Distinct bit patterns in ascending unsigned order (+0.0 and -0.0 apart).
Array unique_bits(const Array& a);

// Values merged within 1e-15 of their group's first value (equal infinities merged),
// ascending; NaNs last, each a group of its own. The inverse maps every element to its
// group. The optional outputs are filled when asked for.
struct UniqueFull {
    Array values, first, inverse, counts;
};
UniqueFull unique_full(const Array& a, bool want_inverse);

// Values, first indices, inverse and counts, keyed by total order with -0.0 as +0.0.
UniqueFull unique_all(const Array& a);

Array union1d(const Array& a, const Array& b);
Array intersect1d(const Array& a, const Array& b);
Array setdiff1d(const Array& a, const Array& b);
Array setxor1d(const Array& a, const Array& b);

// 1.0 where an element's value occurs among the values of `test` (0.0 with `invert`);
// NaN matches nothing, -0.0 matches +0.0. Keeps the memory order of a dense `element`.
Array isin(const Array& element, const Array& test, bool invert);

// Distinct slices along `axis`, sorted by row order or in order of first appearance.
struct UniqueSlices {
    Array slices, first, inverse, counts;
};
UniqueSlices unique_axis(const Array& a, int64_t axis, bool sorted);

}  // namespace tvk
