// The sorting group's module functions and the class's sort methods: one body each,
// run detached.
#include "lib/groups.h"
#include "sorting/methods_py.h"
#include "sorting/sort.h"

namespace tvk::py {

Array method_sort(const NdArray& a, Default<int64_t, -1> axis) {
    return detached([&] { return array_sort(a.data, axis); });
}
Array method_argsort(const NdArray& a, Default<int64_t, -1> axis) {
    return detached([&] { return array_argsort(a.data, axis); });
}

namespace {

PyMethodDef defs[] = {
    function<"sort", method_sort, "a", "axis">("sort(a, axis=...)\n--\n\n"),
    function<"argsort", method_argsort, "a", "axis">("argsort(a, axis=...)\n--\n\n"),
};

}  // namespace

void register_sorting_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
