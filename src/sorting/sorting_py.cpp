// The sorting group's module functions and the class's sort methods: one body each,
// run detached; the axis defaults to the last.
#include "python/groups.h"
#include "sorting/sort.h"

namespace tvk::py {
namespace {

Array sort_entry(const NdArray& a, Default<int64_t, -1> axis) { return array_sort(a.data, axis); }
Array argsort_entry(const NdArray& a, Default<int64_t, -1> axis) { return array_argsort(a.data, axis); }

const Row defs[] = {
    function<"sort", sort_entry, "a", "axis=...">(detached),
    function<"argsort", argsort_entry, "a", "axis=...">(detached),
};

const Row methods[] = {
    method<"sort", sort_entry, "axis=...">(detached),
    method<"argsort", argsort_entry, "axis=...">(detached),
};

}  // namespace

void register_sorting_functions(PyObject* module) { add_functions(module, defs); }
std::span<const Row> sorting_methods() { return methods; }

}  // namespace tvk::py
