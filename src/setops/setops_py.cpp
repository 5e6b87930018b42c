// The set group: unique values and slices, the set functions and membership. All run
// attached, reading the real part of their arguments.
#include "python/groups.h"
#include "setops/setops.h"

namespace tvk::py {
namespace {

using Flag = Optional<bool, false>;

std::vector<Array> unique_full_entry(const Array& a, Flag return_index, Flag return_inverse, Flag return_counts) {
    UniqueFull u = unique_full(a, return_inverse);
    std::vector<Array> out;
    out.push_back(std::move(u.values));
    if (return_index) out.push_back(std::move(u.first));
    if (return_inverse) out.push_back(std::move(u.inverse));
    if (return_counts) out.push_back(std::move(u.counts));
    return out;
}

std::vector<Array> unique_axis_entry(const Array& a, int64_t axis, Flag return_index, Flag return_inverse,
                                     Flag return_counts, Optional<bool, true> sorted) {
    UniqueSlices u = unique_axis(a, axis, sorted);
    std::vector<Array> out;
    out.push_back(std::move(u.slices));
    if (return_index) out.push_back(std::move(u.first));
    if (return_inverse) out.push_back(std::move(u.inverse));
    if (return_counts) out.push_back(std::move(u.counts));
    return out;
}

std::vector<Array> unique_all_rs_entry(const Array& x) {
    UniqueFull u = unique_all(x);
    std::vector<Array> out;
    out.push_back(std::move(u.values));
    out.push_back(std::move(u.first));
    out.push_back(std::move(u.inverse));
    out.push_back(std::move(u.counts));
    return out;
}

Array isin_entry(const Array& element, const Array& test, Flag invert) { return isin(element, test, invert); }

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

void register_setops_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
