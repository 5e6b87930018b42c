// The statistics group's module functions and the class's reduction methods.
#include "logic/folds.h"
#include "lib/groups.h"
#include "statistics/methods_py.h"

namespace tvk::py {

// ---- methods: attached, except the cumulative ones --------------------------------
Array method_cumsum(const NdArray& a, std::optional<int64_t> axis) {
    return detached([&] { return array_cumsum(a, axis); });
}
Array method_cumprod(const NdArray& a, std::optional<int64_t> axis) {
    return detached([&] { return array_cumprod(a, axis); });
}
Array method_diagonal(const NdArray& a, Default<int64_t, 0> offset, Default<uint64_t, 0> axis1,
                      Default<uint64_t, 1> axis2) {
    return array_diagonal(a, offset, axis1, axis2);
}
double method_trace(const NdArray& a, Default<int64_t, 0> offset, Default<uint64_t, 0> axis1,
                    Default<uint64_t, 1> axis2) {
    return array_trace(a, offset, axis1, axis2);
}
bool method_all(const NdArray& a) { return all_kernel_iter(a.data); }
bool method_any(const NdArray& a) { return any_kernel_iter(a.data); }

namespace {

// ---- module functions: the same operations, detached (ptp and the axis searches
// stay attached) -------------------------------------------------------------------
template <Array (*Op)(const NdArray&, OptAxis)>
Array detached_reduction(const NdArray& x, std::optional<int64_t> axis) {
    return detached([&] { return Op(x, axis); });
}
template <uint64_t (*Op)(const NdArray&)>
uint64_t detached_position(const NdArray& x) {
    return detached([&] { return Op(x); });
}

PyMethodDef defs[] = {
    function<"sum", detached_reduction<array_sum>, "x", "axis">("sum(x, axis=None)\n--\n\n"),
    function<"mean", detached_reduction<array_mean>, "x", "axis">("mean(x, axis=None)\n--\n\n"),
    function<"std", detached_reduction<array_std>, "x", "axis">("std(x, axis=None)\n--\n\n"),
    function<"var", detached_reduction<array_var>, "x", "axis">("var(x, axis=None)\n--\n\n"),
    function<"min", detached_reduction<array_min>, "x", "axis">("min(x, axis=None)\n--\n\n"),
    function<"max", detached_reduction<array_max>, "x", "axis">("max(x, axis=None)\n--\n\n"),
    function<"argmin", detached_position<array_argmin>, "x">("argmin(x)\n--\n\n"),
    function<"argmax", detached_position<array_argmax>, "x">("argmax(x)\n--\n\n"),
    function<"ptp", array_ptp, "x", "axis">("ptp(x, axis=None)\n--\n\n"),
    function<"argmax_axis", argmax_along, "a", "axis">("argmax_axis(a, axis=None)\n--\n\n"),
    function<"argmin_axis", argmin_along, "a", "axis">("argmin_axis(a, axis=None)\n--\n\n"),
};

}  // namespace

void register_statistics_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
