// The statistics group's module functions and the class's reduction methods.
#include "python/groups.h"
#include "statistics/reductions.h"

namespace tvk::py {
namespace {

// The module functions run detached, except ptp and the axis searches; of the methods
// only the cumulative ones do.
const Row defs[] = {
    function<"sum", array_sum, "x", "axis">(detached),
    function<"mean", array_mean, "x", "axis">(detached),
    function<"std", array_std, "x", "axis">(detached),
    function<"var", array_var, "x", "axis">(detached),
    function<"min", array_min, "x", "axis">(detached),
    function<"max", array_max, "x", "axis">(detached),
    function<"argmin", array_argmin, "x">(detached),
    function<"argmax", array_argmax, "x">(detached),
    function<"ptp", array_ptp, "x", "axis">(),
    function<"argmax_axis", argmax_along, "a", "axis">(),
    function<"argmin_axis", argmin_along, "a", "axis">(),
};

Array method_diagonal(const NdArray& a, Default<int64_t, 0> offset, Default<uint64_t, 0> axis1,
                      Default<uint64_t, 1> axis2) {
    return array_diagonal(a, offset, axis1, axis2);
}
double method_trace(const NdArray& a, Default<int64_t, 0> offset, Default<uint64_t, 0> axis1,
                    Default<uint64_t, 1> axis2) {
    return array_trace(a, offset, axis1, axis2);
}

const Row methods[] = {
    method<"prod", array_prod, "axis">(),
    method<"cumsum", array_cumsum, "axis">(detached),
    method<"cumprod", array_cumprod, "axis">(detached),
    method<"diagonal", method_diagonal, "offset", "axis1", "axis2">(),
    method<"trace", method_trace, "offset", "axis1", "axis2">(),
    method<"sum", array_sum, "axis">(),
    method<"mean", array_mean, "axis">(),
    method<"std", array_std, "axis">(),
    method<"var", array_var, "axis">(),
    method<"min", array_min, "axis">(),
    method<"max", array_max, "axis">(),
    method<"argmin", array_argmin>(),
    method<"argmax", array_argmax>(),
};

}  // namespace

void register_statistics_functions(PyObject* module) { add_functions(module, defs); }
std::span<const Row> statistics_methods() { return methods; }

}  // namespace tvk::py
