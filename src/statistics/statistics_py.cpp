// The statistics group's module functions and the class's reduction methods.
#include "python/families.h"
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
        // The tuple check has to come first, because the size and item macros below read the
        // object as a tuple without checking its type.
        if (!PyTuple_Check(range->ptr)) throw_type_error("Range must be a tuple");
        // PyTuple_GET_ITEM does no bounds check, so the length must be known to be exactly 2
        // before items 0 and 1 are read. A tuple of one or three numbers ends here with a value
        // error.
        if (PyTuple_GET_SIZE(range->ptr) != 2) throw_value_error("Range must have exactly 2 elements");
        // The items are borrowed references owned by the tuple, so nothing is released here. The
        // lower bound is converted before the upper one.
        double lo = to_double(PyTuple_GET_ITEM(range->ptr, 0));
        double hi = to_double(PyTuple_GET_ITEM(range->ptr, 1));
        // Without a range this is not reached and bounds stays empty, which is how array_histogram
        // tells a missing range from a given one. The order of lo and hi is not compared here.
        bounds.emplace(lo, hi);
    }
    Histogram h = array_histogram(a, bins, bounds);
    // The members of the local h are moved, so h must not be read after this. The caller receives
    // the counts first, then the edges.
    return {std::move(h.counts), std::move(h.edges)};
}
// The result nests as (counts, (xedges, yedges)). Unlike in histogram_entry, the edges are plain
// vectors of doubles, not Arrays.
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
// Both n and axis are signed and go on unchanged, so array_diff itself has to deal with a negative
// value of either.
Array diff_entry(const Array& a, Optional<int64_t, 1> n, Optional<int64_t, -1> axis) { return array_diff(a, n, axis); }
Array trapz_entry(const Array& y, Optional<double, 1.0> dx) { return array_trapz(y, dx); }

// The module functions run detached, except ptp, the axis searches and the functions
// from median on; of the methods only the cumulative ones do.
const Row defs[] = {
    reduction_function<"sum", reduction<total>>(),
    reduction_function<"mean", array_mean>(),
    reduction_function<"std", array_std>(),
    reduction_function<"var", array_var>(),
    reduction_function<"min", reduction<smallest, smallest_in_lane>>(),
    reduction_function<"max", reduction<largest, largest_in_lane>>(),
    function<"argmin", array_argmin, "x">(detached),
    function<"argmax", array_argmax, "x">(detached),
    function<"median", array_median, "x", "axis">(),
    function<"average", average_entry, "a", "axis", "weights", "returned">(),
    function<"percentile", percentile_entry, "x", "q", "axis", "keepdims">(),
    reduction_function<"ptp", array_ptp>(attached),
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

// The offset is signed, but the axes are unsigned and so cannot count from the end. For [[1, 2,
// 3], [4, 5, 6]] with axes 0 and 1, offset 1 picks positions (0, 1) and (1, 2), giving [2, 6].
Array ndarray_diagonal_entry(const Array& a, Optional<int64_t, 0> offset, Optional<uint64_t, 0> axis1,
                             Optional<uint64_t, 1> axis2) {
    return array_diagonal(a, offset, axis1, axis2);
}
// Returns a plain double instead of an array. The sum starts from -0.0, so a diagonal of negative
// zeros keeps its sign, which a start of +0.0 would lose.
double ndarray_trace_entry(const Array& a, Optional<int64_t, 0> offset, Optional<uint64_t, 0> axis1,
                           Optional<uint64_t, 1> axis2) {
    return array_trace(a, offset, axis1, axis2);
}

// The entries for sum, mean, std, var, min and max name the same reductions as the module
// functions, so a change to one of those reductions shows in both places. The argmin and argmax
// here take no axis and give the flat position. The running sum starts from 0.0 and the running
// product from 1.0, the neutral values of their operations.
const Row methods[] = {
    reduction_method<"prod", reduction<product, product, pool_lanes>>(),
    scan_method<"cumsum", scan<Add{}, 0.0>>(),
    scan_method<"cumprod", scan<Multiply{}, 1.0>>(),
    method<"diagonal", ndarray_diagonal_entry, "offset", "axis1", "axis2">(),
    method<"trace", ndarray_trace_entry, "offset", "axis1", "axis2">(),
    reduction_method<"sum", reduction<total>>(),
    reduction_method<"mean", array_mean>(),
    reduction_method<"std", array_std>(),
    reduction_method<"var", array_var>(),
    reduction_method<"min", reduction<smallest, smallest_in_lane>>(),
    reduction_method<"max", reduction<largest, largest_in_lane>>(),
    method<"argmin", array_argmin>(),
    method<"argmax", array_argmax>(),
};

}  // namespace

// Both tables have static storage duration, so they outlive the returned Group whether it copies
// the rows or only refers to them.
Group statistics_group() { return {"statistics", defs, methods}; }

}  // namespace tvk::py
