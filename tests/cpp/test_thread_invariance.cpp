// Every engine gives the same bits on one thread as on many, on both sides of the
// work size from which it goes to the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/binary.h"
#include "core/lanes.h"
#include "core/complex_binary.h"
#include "core/parallel.h"
#include "core/unary.h"
#include "creation/creation.h"
#include "linalg/norms.h"
#include "mathematics/arithmetic.h"
#include "setops/setops.h"
#include "sorting/select.h"
#include "sorting/sort.h"
#include "statistics/average.h"
#include "statistics/binning.h"
#include "statistics/calculus.h"
#include "statistics/covariance.h"
#include "statistics/order_stats.h"
#include "statistics/reductions.h"
#include "core/pool.h"

using namespace tvk;

namespace {

// Values with a spread of magnitudes, signs, repeats and a few NaNs and infinities, so
// that sums, orders and rounding all depend on the order of operations.
Array noisy(const Shape& shape, uint64_t seed) {
    // The buffer starts without values, so the loop has to write each slot. It writes straight
    // through origin(), in storage order.
    Array a = Array::uninitialized(shape);
    // A xorshift state of zero would stay zero for good; the + 1 keeps seed 0 from starting there,
    // and the multiplication spreads neighbouring seeds far apart.
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    double* p = a.origin();
    for (size_t i = 0; i < a.size(); ++i) {
        // The state depends on the seed alone, so a work function that runs twice builds the same
        // inputs both times. Without that, the comparison of thread counts would mean nothing.
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        // The cast to int64_t comes before the subtraction, which would wrap round in unsigned
        // arithmetic. The first factor is a whole number from -1000000 to 1000000 and the exponent
        // runs from -20 to 43, so finite values stay below 2^63 in magnitude.
        double v = double(int64_t(s % 2000001) - 1000000) * std::ldexp(1.0, int(s >> 58) - 20);
        if (s % 997 == 0) v = NAN;
        if (s % 1499 == 0) v = (s & 1) ? INFINITY : -INFINITY;
        // The later tests win: a state divisible by both 997 and 5 ends as a small whole number
        // from 0 to 6, not as a NaN.
        if (s % 5 == 0) v = double(s % 7);  // repeats for the sorts
        p[i] = v;
    }
    return a;
}

// Strides are kept beside the values, so a result that holds the right numbers in another memory
// layout still counts as a difference.
struct Bits {
    Shape shape;
    Strides strides;
    std::vector<uint64_t> words;  // the elements in logical order
};
// Copying each double into an integer makes a NaN equal to itself when its bits agree and keeps
// 0.0 apart from -0.0; comparing doubles would do neither.
Bits bits_of(const Array& a) {
    Bits b{a.shape(), a.strides(), {}};
    for (double x : a.to_vector()) {
        uint64_t w;
        std::memcpy(&w, &x, sizeof w);
        b.words.push_back(w);
    }
    return b;
}

// The cap is a local declared ahead of the work, so it is still alive while work() computes and
// while the bits are copied out. What comes back are plain copies that don't refer to the arrays.
std::vector<Bits> run_in_arena(int threads, const std::function<std::vector<Array>()>& work) {
    tvk::ThreadCap cap{size_t(threads)};
    std::vector<Bits> out;
    [&] {
        for (const Array& a : work()) out.push_back(bits_of(a));
    }();
    return out;
}

// The work runs twice from scratch, so it must build its own inputs and keep no state between
// calls. The size check is an ASSERT because the loop indexes both lists by the length of the
// first; it leaves this function alone, and the caller goes on with its next case.
void expect_invariant(const std::string& what, const std::function<std::vector<Array>()>& work) {
    std::vector<Bits> one = run_in_arena(1, work), many = run_in_arena(8, work);
    ASSERT_EQ(one.size(), many.size()) << what;
    for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].shape, many[i].shape) << what << " result " << i;
        EXPECT_EQ(one[i].strides, many[i].strides) << what << " result " << i;
        // Comparing inside EXPECT_TRUE keeps a failure to the label and the result's index, where
        // EXPECT_EQ would print the words as well.
        EXPECT_TRUE(one[i].words == many[i].words) << what << " result " << i;
    }
}

// Results moved into a list (arrays are not copied implicitly).
template <class... A>
std::vector<Array> results(A&&... a) {
    // An initializer list would copy its elements, so the arrays are pushed one by one. Named
    // arguments are moved from too and must not be used afterwards. The comma fold pushes from
    // left to right, so the index in a failure message is the argument's position.
    std::vector<Array> v;
    (v.push_back(std::move(a)), ...);
    return v;
}

// Element counts just below and at the threshold of a cost class.
std::vector<size_t> around(Cost cost) { return {parallel_threshold(cost) - 1, parallel_threshold(cost)}; }

struct Exp {
    // exp overflows a double a little above 709, so the factor lets inputs up to about 7e8 give
    // finite results rather than infinity.
    double operator()(double x) const { return std::exp(x * 1e-6); }
};

}  // namespace

TEST(ThreadInvariance, TwoOperandEngine) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("two operands, n=" + std::to_string(n), [n] {
            Array a = noisy({n}, 1), b = noisy({n}, 2);
            // Rounding up to whole rows gives more than n elements: n = 1023 would make 2 rows,
            // 1024 in all. So m is at or past the threshold in both rounds, and the arrays of
            // exactly n elements are the ones that change sides.
            Array m = noisy({n / 512 + 1, 512}, 3);
            Array row = noisy({512}, 4);
            // Subtract and Divide depend on the order of their operands, so a scalar is tried on
            // the right and on the left. The row is stretched over the rows of m, and the
            // transposed pair steps through memory across its last axis.
            return results(broadcast_apply(a, b, Add{}), broadcast_apply(a, b, Divide{}),
                                      broadcast_apply(a, Array::scalar(3.0), Subtract{}),
                                      broadcast_apply(Array::scalar(3.0), a, Divide{}),
                                      broadcast_apply(m, row, Multiply{}),
                                      broadcast_apply(m.transposed(), m.transposed(), Subtract{}));
        });
    }
    expect_invariant("complex operands", [] {
        Array re = noisy({600, 500}, 5), im = noisy({600, 500}, 6), b = noisy({500}, 7);
        // The divisor has a null imaginary part and is a row of 500 stretched over 600 rows. The
        // imaginary part of the quotient is the one compared.
        return results(broadcast_complex<Divide>({re, &im}, {b, nullptr}).imag.value());
    });
}

TEST(ThreadInvariance, OneOperandMap) {
    // Each cost class has its own threshold, so n is taken from the same class that is then passed
    // to the map.
    for (Cost cost : {Cost::Cheap, Cost::Transcendental})
        for (size_t n : around(cost)) {
            expect_invariant("one operand, n=" + std::to_string(n), [n, cost] {
                Array a = noisy({n}, 8);
                // Transposing gives n / 4 + 1 short rows of 4, whose neighbours within a row lie n
                // / 4 + 1 elements apart in memory.
                Array t = noisy({4, n / 4 + 1}, 9).transposed();
                return results(map_unary(a, Exp{}, cost), map_unary(t, Exp{}, cost));
            });
        }
}

TEST(ThreadInvariance, FoldsAndLanes) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("folds and lanes, n=" + std::to_string(n), [n] {
            NdArray flat(noisy({n}, 10));
            NdArray grid(noisy({n / 300 + 1, 300}, 11));
            // The shape equals that of grid, but here the first axis steps by one element, so the
            // same axis argument meets lanes that lie the other way in memory.
            NdArray turned(noisy({300, n / 300 + 1}, 12).transposed());
            std::vector<Array> out;
            for (const NdArray* x : {&flat, &grid, &turned}) {
                out.push_back(fold_over(x->data, std::nullopt, total, total));
                out.push_back(array_mean(x->data, std::nullopt));
                out.push_back(array_std(x->data, std::nullopt));
                out.push_back(fold_over(x->data, std::nullopt, largest, largest_in_lane));
                // For the one-dimensional array both values name the same axis; for the other two
                // they are the first and the last.
                for (int64_t axis : {0, -1}) {
                    out.push_back(fold_over(x->data, axis, total, total));
                    out.push_back(array_var(x->data, axis));
                    out.push_back(fold_over(x->data, axis, product, product, true));
                    // A running sum at one position depends on the elements before it, so a scan
                    // that is split has to carry sums across the cuts without changing how they
                    // round.
                    out.push_back(scan_over(x->data, axis, 0.0, Add{}));
                }
            }
            return out;
        });
    }
}

// Reductions at the range's edges fold their lanes again at another scale, on the same
// drivers: sums beyond 2^1024 and squares below the normal range, lanes that need it beside
// lanes that do not.
TEST(ThreadInvariance, FoldsAtTheRangesEdges) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("folds at the range's edges, n=" + std::to_string(n), [n] {
            std::vector<Array> out;
            // Scaling by these powers is exact: magnitudes below 2^63 stay below 2^1003, and the
            // smallest nonzero one, 2^-20, becomes 2^-1020, still a normal number. It is the
            // squares that leave the range.
            for (int k : {940, -1000}) {
                Array grid = noisy({n / 300 + 1, 300}, 24);
                double* p = grid.origin();
                // Rows have 300 elements, so indices 0 to 299 are scaled, 300 to 599 are not, and
                // so on. Along axis 1 a lane is wholly scaled or wholly not; along axis 0 each
                // lane mixes both kinds.
                for (size_t i = 0; i < grid.size(); ++i)
                    if (i % 600 < 300) p[i] = std::ldexp(p[i], k);  // every other row far out
                Array weights = noisy({300}, 25);
                for (size_t i = 0; i < weights.size(); ++i) weights.origin()[i] = std::ldexp(weights.origin()[i], k);
                out.push_back(array_mean(grid, std::nullopt));
                out.push_back(array_std(grid, std::nullopt));
                out.push_back(linalg::norm(grid, std::nullopt, std::nullopt));
                for (int64_t axis : {0, 1}) {
                    out.push_back(array_mean(grid, axis));
                    out.push_back(array_var(grid, axis));
                    // Transposing swaps the roles of the axes: axis 0 here runs along the stored
                    // rows of grid, so both memory directions are folded at both scales.
                    out.push_back(array_std(grid.transposed(), axis));
                    out.push_back(linalg::norm(grid, std::nullopt, axis));
                }
                out.push_back(array_average(grid, 1, &weights, true));
                out.push_back(covariance_matrix(grid, true));
            }
            return out;
        });
    }
}

// Strided lanes are folded in tiles whose width follows the pool's size: lanes of odd
// counts (not multiples of the tile step, wider than one tile, several outer rows) give
// the same bits on any number of threads.
TEST(ThreadInvariance, LaneTiles) {
    expect_invariant("lane tiles", [] {
        NdArray wide(noisy({3, 81, 1003}, 21)), narrow(noisy({700, 13, 5}, 22)), tall(noisy({2000, 19}, 23));
        std::vector<Array> out;
        for (const NdArray* x : {&wide, &narrow, &tall})
            for (int64_t axis : {0, 1}) {
                // Along axis 1, wide has 3 outer rows of 1003 lanes and narrow has 700 outer rows
                // of just 5, so both many lanes per row and few are covered.
                out.push_back(fold_over(x->data, axis, total, total));
                out.push_back(array_std(x->data, axis));
                out.push_back(fold_over(x->data, axis, largest, largest_in_lane));
            }
        return out;
    });
    // Two tiles or more per thread where the lanes allow it, a multiple of the step wide.
    EXPECT_EQ(lane_tile_width(1, 1000, 8), 64u);
    EXPECT_EQ(lane_tile_width(1, 1000, 1), LANE_TILE);
    // Eight threads at two tiles each want 16 tiles. Four outer rows of 1000 lanes, cut 256 wide,
    // give 4 tiles a row and 16 in all, as one row cut 64 wide does.
    EXPECT_EQ(lane_tile_width(4, 1000, 8), 256u);
    // With 64 outer rows there are more than 16 tiles even at one per row, so the width goes up to
    // its upper limit.
    EXPECT_EQ(lane_tile_width(64, 1000, 8), LANE_TILE);
    // Five lanes cannot fill 16 tiles, and the width does not drop below one step.
    EXPECT_EQ(lane_tile_width(1, 5, 8), LANE_TILE_STEP);
}

TEST(ThreadInvariance, Sorts) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("sorts, n=" + std::to_string(n), [n] {
            Array flat = noisy({n}, 13);
            Array grid = noisy({n / 300 + 1, 300}, 14);
            // The data holds many equal values, so the argsorts also show that the order among
            // ties does not depend on how the lane was split.
            return results(array_sort(flat, -1), array_argsort(flat, -1), array_sort(grid, 0),
                                      array_argsort(grid, 0), array_sort(grid, 1));
        });
    }
}

TEST(ThreadInvariance, PartitionsAndSets) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("partitions and sets, n=" + std::to_string(n), [n] {
            Array flat = noisy({n}, 15), test = noisy({5000}, 16);
            Array grid = noisy({n / 300 + 1, 300}, 17);
            // lexsort gets the same key twice, so the second key settles no tie left by the first.
            std::vector<Array> out = results(unique_bits(flat), isin(flat, test, false),
                                             isin(grid.transposed(), test, true), lexsort({&flat, &flat}),
                                             sort_complex(grid));
            for (int64_t axis : {0, 1}) {
                // Along axis 0 a lane has n / 300 + 1 elements, so position 100 exists only from n
                // = 30000 on. A lower threshold would need smaller positions here.
                out.push_back(partition(grid, {3, 100, -1}, axis));
                out.push_back(argpartition(grid, {5, 80}, axis));
            }
            // One long lane: its selections, regroupings and scans split themselves.
            out.push_back(partition(flat, {int64_t(n / 3), int64_t(n / 2), -2}, 0));
            out.push_back(argpartition(flat, {int64_t(n / 2)}, 0));
            UniqueFull u = unique_full(flat, true), w = unique_all(flat);
            // The fields are moved out of both results, so u and w must not be read after this
            // loop.
            for (Array* a : {&u.values, &u.first, &u.inverse, &u.counts, &w.values, &w.inverse})
                out.push_back(std::move(*a));
            Array other = noisy({n / 2 + 7}, 18), rows = noisy({n / 2, 2}, 19);
            // Few distinct rows, so that groups have many members.
            for (size_t i = 0; i < rows.size(); ++i) rows.origin()[i] = std::floor(rows.origin()[i] * 1e-6);
            out.push_back(union1d(flat, other));
            out.push_back(intersect1d(flat, other));
            out.push_back(setdiff1d(flat, other));
            out.push_back(setxor1d(flat, other));
            // Words are compared position by position, so the form that doesn't ask for sorted
            // slices must still give them in a repeatable order.
            for (bool sorted : {true, false}) {
                UniqueSlices s = unique_axis(rows, 0, sorted);
                for (Array* a : {&s.slices, &s.first, &s.inverse, &s.counts}) out.push_back(std::move(*a));
            }
            return out;
        });
    }
}

TEST(ThreadInvariance, CreationFills) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("creation, n=" + std::to_string(n), [n] {
            // A step of 0.1 is not exact in binary. Adding it up within each chunk would round
            // differently whenever the chunk borders move with the thread count, and the
            // comparison would show it.
            return results(arange(-3.25, -3.25 + 0.1 * double(n), 0.1),
                                      linspace_values(n, true, -1e3, 7.5), logspace(-2, 2, n, 10.0),
                                      geomspace(1e-3, 5e4, n), filled_array({n}, 2.5));
        });
    }
}

TEST(ThreadInvariance, Statistics) {
    for (size_t n : around(Cost::Cheap)) {
        expect_invariant("statistics, n=" + std::to_string(n), [n] {
            Array flat = noisy({n}, 15);
            // NaN-free data (NaN as -0.0, so zero signs are resolved), for the order
            // statistics and the bounds of two-dimensional histograms.
            auto clean = [n](uint64_t seed) {
                // The generator also gives plain 0.0 among its repeats, so the data ends up with
                // zeros of both signs, which compare equal but differ in bits.
                Array a = noisy({n}, seed);
                for (size_t i = 0; i < n; ++i)
                    if (std::isnan(a.origin()[i])) a.origin()[i] = -0.0;
                return a;
            };
            Array c1 = clean(16), c2 = clean(20);
            // Histogram bounds must be finite: the infinities become large finite values.
            auto bounded = [](Array a) {
                // Finite values from noisy stay below 2^63, about 9.2e18, so the replacements at
                // 1e19 lie beyond them and become the ends of the data's range.
                for (size_t i = 0; i < a.size(); ++i)
                    if (std::isinf(a.origin()[i])) a.origin()[i] = std::copysign(1e19, a.origin()[i]);
                return a;
            };
            Array hist_flat = bounded(noisy({n}, 15)), h1 = bounded(clean(16)), h2d = bounded(clean(20));
            Array small = Array::uninitialized({n});  // counts of 0 .. 996, some below 0
            // The signed cast lets the result go below zero: i = 0 gives -2.5 and i = 1 gives 919
            // - 3 + 0.5 = 916.5. As 7919 shares no factor with 1000, each run of 1000 indices
            // meets each remainder once.
            for (size_t i = 0; i < n; ++i) small.origin()[i] = double(int64_t(i * 7919 % 1000) - 3) + 0.5;
            Array grid = noisy({n / 300 + 1, 300}, 17);
            Array edges = noisy({40}, 18);
            Array weights = noisy({300}, 19);
            Histogram h = array_histogram(hist_flat, 100, std::nullopt);
            // The range is given here, so the bounds do not come from the data and flat can keep
            // its infinities.
            Histogram r = array_histogram(flat, 7, std::make_pair(-1e3, 5e3));
            Histogram2d h2 = array_histogram2d(h1, h2d, 9);
            // array_argmax and array_argmin give a single index, which is wrapped in a scalar
            // array so that it can join the list and be compared as bits like the rest.
            return results(array_median(c1, std::nullopt), array_percentile(c2, 37.5, std::nullopt, false),
                           array_median(grid, 0), array_percentile(grid, 90, 1, true), std::move(h.counts),
                           std::move(h.edges), std::move(r.counts), std::move(h2.counts), array_bincount(small, 3),
                           array_digitize(flat, edges), array_average(grid, 1, &weights, true),
                           array_average(grid, 0, nullptr, false), array_diff(grid, 2, 0), array_diff(grid, 1, 1),
                           array_diff(flat, 3, 0), Array::scalar(double(array_argmax(flat))),
                           Array::scalar(double(array_argmin(grid.transposed()))), argmax_along(grid, 0),
                           argmin_along(grid, 1), argmax_along(noisy({2, n}, 21), 1));
        });
    }
}
