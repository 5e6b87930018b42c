// Partial orderings and searches: partition and argpartition along an axis, lexsort,
// sort_complex and the insertion place of a value in a sorted array.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/array.h"

namespace tvk {

// kth values as places 0 .. n-1 (negative ones count from the end), ascending,
// repeats removed; ValueError "kth out of bounds" for any value outside -n .. n-1.
std::vector<size_t> normalize_kth(const std::vector<int64_t>& kth, size_t n);

// Every lane along `axis` rearranged so that each listed place holds the value it
// would hold sorted (every NaN after every number), smaller values before it and
// larger ones after it. A 0-d array is copied as it is.
Array partition(const Array& a, const std::vector<int64_t>& kth, int64_t axis);
// Positions in the row-major sequence of the whole array of the elements that a
// quickselect (middle pivot) puts at each place of each lane, run on the lane's numbers
// with its NaNs after them, so each place holds partition's value; a 0-d array gives 0.0.
Array argpartition(const Array& a, const std::vector<int64_t>& kth, int64_t axis);
// One selection of place k on a lane of (value, position) records, as argpartition
// runs it: exposed for the C++ tests, which compare it with the plain quickselect.
struct PlaceRecord {
    double value;
    uint64_t pos;
};
void select_place(PlaceRecord* r, size_t n, size_t lo, size_t k);

// The positions that order the keys, the last key first; keys of one element or none
// need nothing of the others, otherwise every key must be 1-D of the first key's length.
Array lexsort(const std::vector<const Array*>& keys);

// The elements of `a` ascending (every NaN last), in the shape of `a`; (0,) when empty.
Array sort_complex(const Array& a);

// The place where v would be inserted into the row-major elements of the sorted `a`.
uint64_t searchsorted(const Array& a, double v, const std::string& side);

}  // namespace tvk
