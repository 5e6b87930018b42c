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
Array median(const NdArray& x, std::optional<int64_t> axis) { return array_median(x.data, axis); }
Array percentile(const NdArray& x, double q, std::optional<int64_t> axis, Default<bool, false> keepdims) {
    return array_percentile(x.data, q, axis, keepdims);
}
Array average(const NdArray& a, std::optional<int64_t> axis, const NdArray* weights, Default<bool, false> returned) {
    return array_average(a.data, axis, weights ? &weights->data : nullptr, returned);
}

// `range`: None, or a tuple of two numbers; looked at only once the data are known to
// be countable.
std::tuple<Array, Array> histogram(const NdArray& a, Default<uint64_t, 10> bins, std::optional<Object> range) {
    check_histogram_args(a.data, bins);
    std::optional<std::pair<double, double>> bounds;
    if (range) {
        if (!PyTuple_Check(range->ptr)) throw_type_error("Range must be a tuple");
        if (PyTuple_GET_SIZE(range->ptr) != 2) throw_value_error("Range must have exactly 2 elements");
        double lo = to_double(PyTuple_GET_ITEM(range->ptr, 0));
        double hi = to_double(PyTuple_GET_ITEM(range->ptr, 1));
        bounds.emplace(lo, hi);
    }
    Histogram h = array_histogram(a.data, bins, bounds);
    return {std::move(h.counts), std::move(h.edges)};
}
std::tuple<Array, std::tuple<std::vector<double>, std::vector<double>>> histogram2d(const NdArray& x, const NdArray& y,
                                                                                    Default<uint64_t, 10> bins) {
    Histogram2d h = array_histogram2d(x.data, y.data, bins);
    return std::make_tuple(std::move(h.counts), std::make_tuple(std::move(h.xedges), std::move(h.yedges)));
}
Array bincount(const NdArray& x, Default<uint64_t, 0> minlength) { return array_bincount(x.data, minlength); }
Array digitize(const NdArray& x, const NdArray& bins) { return array_digitize(x.data, bins.data); }

Array cov(const NdArray& a, Default<bool, true> rowvar) { return covariance_matrix(a.data, rowvar); }
Array corrcoef(const NdArray& a) { return correlation_matrix(a.data); }

Array diff(const NdArray& a, Default<int64_t, 1> n, Default<int64_t, -1> axis) { return array_diff(a.data, n, axis.value); }
Array gradient(const NdArray& f) { return array_gradient(f.data); }
Array trapz(const NdArray& y, Default<double, 1.0> dx) { return array_trapz(y.data, dx); }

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
    function<"median", median, "x", "axis">(),
    function<"average", average, "a", "axis", "weights", "returned">(),
    function<"percentile", percentile, "x", "q", "axis", "keepdims">(),
    function<"ptp", array_ptp, "x", "axis">(),
    function<"histogram", histogram, "a", "bins", "range">(),
    function<"histogram2d_rs", histogram2d, "x", "y", "bins">(),
    function<"corrcoef_rs", corrcoef, "a">(),
    function<"cov", cov, "a", "rowvar">(),
    function<"bincount", bincount, "x", "minlength">(),
    function<"gradient", gradient, "f">(),
    function<"diff", diff, "a", "n", "axis">(),
    function<"trapz", trapz, "y", "dx=1.0">(),
    function<"digitize", digitize, "x", "bins">(),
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
