// The statistics group's module functions and the class's reduction methods.
#include "python/groups.h"
#include "statistics/average.h"
#include "statistics/binning.h"
#include "statistics/calculus.h"
#include "statistics/covariance.h"
#include "statistics/order_stats.h"
#include "statistics/reductions.h"

namespace tvk::py {
namespace {

// ---- entries of the module functions that read the real part of their arrays ------
Array average_entry(const Array& a, std::optional<int64_t> axis, Optional<const Array&> weights,
                    Optional<bool, false> returned) {
    return array_average(a, axis, weights.get(), returned);
}

// `range`: None, or a tuple of two numbers; looked at only once the data are known to
// be countable.
std::tuple<Array, Array> histogram_entry(const Array& a, Optional<uint64_t, 10> bins, std::optional<Object> range) {
    check_histogram_args(a, bins);
    std::optional<std::pair<double, double>> bounds;
    if (range) {
        if (!PyTuple_Check(range->ptr)) throw_type_error("Range must be a tuple");
        if (PyTuple_GET_SIZE(range->ptr) != 2) throw_value_error("Range must have exactly 2 elements");
        double lo = to_double(PyTuple_GET_ITEM(range->ptr, 0));
        double hi = to_double(PyTuple_GET_ITEM(range->ptr, 1));
        bounds.emplace(lo, hi);
    }
    Histogram h = array_histogram(a, bins, bounds);
    return {std::move(h.counts), std::move(h.edges)};
}
std::tuple<Array, std::tuple<std::vector<double>, std::vector<double>>> histogram2d_rs_entry(
    const Array& x, const Array& y, Optional<uint64_t, 10> bins) {
    Histogram2d h = array_histogram2d(x, y, bins);
    return std::make_tuple(std::move(h.counts), std::make_tuple(std::move(h.xedges), std::move(h.yedges)));
}
Array percentile_entry(const Array& x, double q, std::optional<int64_t> axis, Optional<bool, false> keepdims) {
    return array_percentile(x, q, axis, keepdims);
}
Array bincount_entry(const Array& x, Optional<uint64_t, 0> minlength) { return array_bincount(x, minlength); }
Array cov_entry(const Array& a, Optional<bool, true> rowvar) { return covariance_matrix(a, rowvar); }
Array diff_entry(const Array& a, Optional<int64_t, 1> n, Optional<int64_t, -1> axis) { return array_diff(a, n, axis); }
Array trapz_entry(const Array& y, Optional<double, 1.0> dx) { return array_trapz(y, dx); }

// The module functions run detached, except ptp, the axis searches and the functions
// from median on; of the methods only the cumulative ones do.
const Row defs[] = {
    function<"sum", array_sum, "x", "axis">(detached),
    function<"mean", array_mean, "x", "axis">(detached),
    function<"std", array_std, "x", "axis">(detached),
    function<"var", array_var, "x", "axis">(detached),
    function<"min", array_min, "x", "axis">(detached),
    function<"max", array_max, "x", "axis">(detached),
    function<"argmin", array_argmin, "x">(detached),
    function<"argmax", array_argmax, "x">(detached),
    function<"median", array_median, "x", "axis">(),
    function<"average", average_entry, "a", "axis", "weights", "returned">(),
    function<"percentile", percentile_entry, "x", "q", "axis", "keepdims">(),
    function<"ptp", array_ptp, "x", "axis">(),
    function<"histogram", histogram_entry, "a", "bins", "range">(),
    function<"histogram2d_rs", histogram2d_rs_entry, "x", "y", "bins">(),
    function<"corrcoef_rs", correlation_matrix, "a">(),
    function<"cov", cov_entry, "a", "rowvar">(),
    function<"bincount", bincount_entry, "x", "minlength">(),
    function<"gradient", array_gradient, "f">(),
    function<"diff", diff_entry, "a", "n", "axis">(),
    function<"trapz", trapz_entry, "y", "dx">(),
    function<"digitize", array_digitize, "x", "bins">(),
    function<"argmax_axis", argmax_along, "a", "axis">(),
    function<"argmin_axis", argmin_along, "a", "axis">(),
};

Array ndarray_diagonal_entry(const NdArray& a, Optional<int64_t, 0> offset, Optional<uint64_t, 0> axis1,
                             Optional<uint64_t, 1> axis2) {
    return array_diagonal(a, offset, axis1, axis2);
}
double ndarray_trace_entry(const NdArray& a, Optional<int64_t, 0> offset, Optional<uint64_t, 0> axis1,
                           Optional<uint64_t, 1> axis2) {
    return array_trace(a, offset, axis1, axis2);
}

const Row methods[] = {
    method<"prod", array_prod, "axis">(),
    method<"cumsum", array_cumsum, "axis">(detached),
    method<"cumprod", array_cumprod, "axis">(detached),
    method<"diagonal", ndarray_diagonal_entry, "offset", "axis1", "axis2">(),
    method<"trace", ndarray_trace_entry, "offset", "axis1", "axis2">(),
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
