// The set group: unique values and slices, the set functions and membership. All run
// attached, reading the real part of their arguments.
#include "python/groups.h"
#include "setops/setops.h"

namespace tvk::py {
namespace {

using Flag = Optional<bool, false>;

// The unique values (or slices), then each asked-for part in the fixed order.
template <class Unique>
std::vector<Array> unique_parts(Array&& values, Unique& u, bool index, bool inverse, bool counts) {
    std::vector<Array> out;
    // The values come separately because their field is named differently in UniqueFull and
    // UniqueSlices; the other three fields share their names, which lets one template serve both.
    out.push_back(std::move(values));
    if (index) out.push_back(std::move(u.first));
    if (inverse) out.push_back(std::move(u.inverse));
    if (counts) out.push_back(std::move(u.counts));
    return out;
}

std::vector<Array> unique_full_entry(const Array& a, Flag return_index, Flag return_inverse, Flag return_counts) {
    // Only the inverse is optional work: first indices and counts are computed regardless and
    // dropped when not asked for.
    UniqueFull u = unique_full(a, return_inverse);
    return unique_parts(std::move(u.values), u, return_index, return_inverse, return_counts);
}

std::vector<Array> unique_axis_entry(const Array& a, int64_t axis, Flag return_index, Flag return_inverse,
                                     Flag return_counts, Optional<bool, true> sorted) {
    // Computes all the parts whatever the flags. Rows [3], [1], [3] along axis 0 give [1], [3]
    // when sorted, else [3], [1].
    UniqueSlices u = unique_axis(a, axis, sorted);
    return unique_parts(std::move(u.slices), u, return_index, return_inverse, return_counts);
}

// Returns all four parts. Unlike in unique_full, identical NaNs share one entry: two of them give
// one value with count 2.
std::vector<Array> unique_all_rs_entry(const Array& x) {
    UniqueFull u = unique_all(x);
    return unique_parts(std::move(u.values), u, true, true, true);
}

// Supplies the default of false for invert, which isin itself lacks.
Array isin_entry(const Array& element, const Array& test, Flag invert) { return isin(element, test, invert); }

// "unique" compares bit patterns, so 0.0 and -0.0 stay apart and negatives follow positives: [-1,
// 2] gives [2, -1]. "unique_full" orders the same input as [-1, 2].
const Row defs[] = {
    function<"unique", unique_bits, "a">(),
    function<"unique_full", unique_full_entry, "a", "return_index", "return_inverse", "return_counts">(),
    function<"unique_axis", unique_axis_entry, "a", "axis", "return_index", "return_inverse", "return_counts",
             "sorted">(),
    function<"unique_all_rs", unique_all_rs_entry, "x">(),
    function<"intersect1d", intersect1d, "ar1", "ar2">(),
    function<"union1d", union1d, "ar1", "ar2">(),
    function<"setdiff1d", setdiff1d, "ar1", "ar2">(),
    function<"setxor1d", setxor1d, "ar1", "ar2">(),
    function<"isin", isin_entry, "element", "test", "invert">(),
};

}  // namespace

Group setops_group() { return {"setops", defs}; }

}  // namespace tvk::py
