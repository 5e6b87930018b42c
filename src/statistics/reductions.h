// Reductions of an array's real part: the fold rules of the reductions along an axis
// (folded by core/lanes.h's drivers, chosen by the binding's reduction family), the
// reductions that are more than one fold, the positions of extremes and the diagonal.
// Plain C++: no Python object is touched, so callers may run them detached.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/lanes.h"
#include "core/record.h"
#include "rules/arithmetic.h"
#include "rules/comparison.h"

namespace tvk {

using OptAxis = std::optional<int64_t>;

// NaN-ignoring extreme: x replaces the running value only when strictly better, so
// NaN never enters and of equal values the earlier stays. Along an axis one running
// value per lane (Ways = 1); over everything four, merged 0 with 2, 1 with 3, then
// the two (the extreme does not depend on the grouping, only a zero's sign may).
template <class Better, size_t Ways>
struct ExtremeRule {
    static constexpr size_t ways = Ways;
    double init;
    double start(size_t) const { return init; }
    double step(double r, double x, size_t) const { return Better{}(x, r) != 0.0 ? x : r; }
    double combine(const double* a) const {
        if constexpr (Ways == 1) return a[0];
        else return step(step(a[0], a[2], 0), step(a[1], a[3], 0), 0);
    }
    double finish(double r, size_t) const { return r; }
};

// The fold rules of the reductions: over everything, and per lane where it differs.
inline constexpr SumRule total{};
inline constexpr ExtremeRule<Greater, 4> largest{-std::numeric_limits<double>::infinity()};
inline constexpr ExtremeRule<Greater, 1> largest_in_lane{-std::numeric_limits<double>::infinity()};
inline constexpr ExtremeRule<Less, 4> smallest{std::numeric_limits<double>::infinity()};
inline constexpr ExtremeRule<Less, 1> smallest_in_lane{std::numeric_limits<double>::infinity()};
inline constexpr InOrderFold<Multiply> product{1.0};

Array array_mean(const Array& a, OptAxis axis);
Array array_std(const Array& a, OptAxis axis);
Array array_var(const Array& a, OptAxis axis);
// The largest minus the smallest.
Array array_ptp(const Array& a, OptAxis axis);

// Flat row-major position of the largest (the last of equal ones) or smallest (the
// first of equal ones) element; NaN elements are skipped, an all-NaN array gives 0;
// ValueError "Empty array" without elements.
uint64_t array_argmax(const Array& a);
uint64_t array_argmin(const Array& a);
// Positions along a non-negative 32-bit axis (the first of equal extremes), or the
// flat position as a 0-d array without an axis.
Array argmax_along(const Array& a, std::optional<int32_t> axis);
Array argmin_along(const Array& a, std::optional<int32_t> axis);

// The diagonal between axis1 and axis2 with an offset (positive: towards higher axis2
// indices), as a new 1-D array; and its sum from -0.0.
Array array_diagonal(const Array& a, int64_t offset, uint64_t axis1, uint64_t axis2);
double array_trace(const Array& a, int64_t offset, uint64_t axis1, uint64_t axis2);

}  // namespace tvk
