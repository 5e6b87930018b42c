/*
 * Checks the map over one array and over pairs of real and imaginary parts, both for its values
 * and for the memory layout of its results. Inputs of many layouts are built over one linear
 * storage, mapped below and at the size that goes to the pool, and compared bit for bit with the
 * rule applied element by element in logical order. Further tests cover empty and zero-dimensional
 * shapes, the layout chosen when two parts disagree, and several thread counts. The last ones
 * check a complex square root at the ends of the number range and the rules that work on a whole
 * run of elements.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/unary.h"
#include "mathematics/unary_rules.h"
#include "core/pool.h"

using namespace tvk;

namespace {

// An array over `storage_len` slots read with the given steps (permuted, reversed, gapped).
Array strided(const Shape& shape, const Strides& strides, size_t storage_len, ptrdiff_t offset = 0) {
    // Slots are filled by their place in storage, not by logical index, so a map that walks the
    // steps wrongly reads other values. The caller must make storage_len large enough for each
    // slot that the offset and steps can reach.
    Storage s = Storage::uninitialized(storage_len);
    for (size_t i = 0; i < storage_len; ++i) s.data()[i] = double(i % 1013) * 0.0125 - 6.0;
    return Array(std::move(s), shape, strides, offset);
}

std::vector<double> bits_of_logical(const Array& a) { return a.to_vector(); }

// The sizes are compared first, so memcmp stays within both buffers, and an empty vector, whose
// data() may be null, never gets there.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

std::vector<double> reference(const Array& x) {
    std::vector<double> out;
    for (double v : x.to_vector()) out.push_back(Sin{}(v));
    return out;
}

// Lengths (l0, 32, 32), l0 on either side of the transcendental threshold: from
// PARALLEL_FROM_TRANSCENDENTAL elements (l0 = that / 1024) the map goes to the pool.
struct Case {
    const char* name;
    Array x;
};

std::vector<Case> inputs(size_t l0) {
    size_t n = l0 * 32 * 32;
    std::vector<Case> c;
    c.push_back({"row-major", strided({l0, 32, 32}, {1024, 32, 1}, n)});
    c.push_back({"column-major", strided({l0, 32, 32}, {1, ptrdiff_t(l0), ptrdiff_t(l0) * 32}, n)});
    c.push_back({"permuted", strided({l0, 32, 32}, {32, ptrdiff_t(l0) * 32, 1}, n)});
    // Dense, and its first axis steps by one, yet not column-major: the last two axes have changed
    // places.
    c.push_back({"first axis unit", strided({l0, 32, 32}, {1, ptrdiff_t(l0) * 32, ptrdiff_t(l0)}, n)});
    // The middle axis runs backwards, so the offset starts at its last row, 31 * 32 = 992. Index
    // 31 then lands on slot 0 of its block, and no index goes below the storage.
    c.push_back({"reversed", strided({l0, 32, 32}, {1024, -32, 1}, n, 31 * 32)});
    c.push_back({"gapped", strided({l0, 32, 32}, {2048, 64, 1}, 2 * n)});
    // The last element sits at (l0 - 1) + 31 * 2 * l0 + 31 * 64 * l0 = 2047 * l0 - 1, just inside
    // the 2048 * l0 slots.
    c.push_back({"gapped, first axis unit", strided({l0, 32, 32}, {1, ptrdiff_t(l0) * 2, ptrdiff_t(l0) * 64}, 2 * n)});
    return c;
}

}  // namespace

TEST(UnaryMap, ValuesAndOrderOnBothPaths) {
    // The threshold must be a multiple of 1024 for l0 * 1024 to hit it exactly, and larger than
    // 1024 so that at - 1 still gives a non-empty array.
    static_assert(PARALLEL_FROM_TRANSCENDENTAL % 1024 == 0 && PARALLEL_FROM_TRANSCENDENTAL > 1024);
    const size_t at = PARALLEL_FROM_TRANSCENDENTAL / 1024;
    for (size_t l0 : {at - 1, at}) {
        bool pool = goes_parallel(l0 * 1024, Cost::Transcendental);
        // If this failed, both rounds could take the same path and the layout checks below would
        // prove little.
        ASSERT_EQ(pool, l0 == at);
        for (Case& c : inputs(l0)) {
            SCOPED_TRACE(std::string(c.name) + (pool ? " on the pool" : " on the calling thread"));
            std::vector<double> want = reference(c.x);
            Array dense = map_unary(c.x, Sin{}, Cost::Transcendental);
            Array pooled = map_unary(c.x, Sin{}, Cost::Transcendental, MapOrder::Pooled);
            EXPECT_TRUE(same_bits(bits_of_logical(dense), want));
            EXPECT_TRUE(same_bits(bits_of_logical(pooled), want));
            // Dense inputs keep their steps (and their offset) on every path of the dense order.
            Strides kept = c.x.is_dense() ? c.x.strides() : row_major_strides(c.x.shape());
            // An input with gaps cannot pass on its steps to a result without gaps, so row-major
            // steps are expected for it.
            EXPECT_EQ(dense.strides(), kept);
            if (c.x.is_dense()) {
                EXPECT_EQ(dense.offset(), c.x.origin() - c.x.dense_begin());
            }
            // The pooled order differs on the pool only: row-major, or column-major for an
            // input that is column-major or whose first axis steps by one element.
            std::string name = c.name;
            // The expected order is picked by the case's name, so a new case in inputs() that
            // leans column-major has to be added here as well.
            bool col = name == "column-major" || name == "first axis unit" || name == "gapped, first axis unit";
            Strides ordered = col ? column_major_strides(c.x.shape()) : row_major_strides(c.x.shape());
            EXPECT_EQ(pooled.strides(), pool ? ordered : kept);
        }
    }
}

TEST(UnaryMap, ZeroDimensionalAndEmpty) {
    Array s = Array::scalar(0.5);
    Array r = map_unary(s, Sin{}, Cost::Transcendental, MapOrder::Pooled);
    EXPECT_EQ(r.ndim(), 0u);
    EXPECT_EQ(*r.origin(), std::sin(0.5));
    // The zero-length axis comes first here and last in the complex call, and the shape must
    // survive in both although no element is mapped.
    Array e = map_unary(Array::zeros({0, 3}), Sin{}, Cost::Cheap);
    EXPECT_EQ(e.shape(), Shape({0, 3}));
    auto [re, im] = map_parts<2>(Array::zeros({3, 0}), Array::zeros({3, 0}), ComplexExp{}, Cost::Transcendental);
    EXPECT_EQ(re.shape(), Shape({3, 0}));
    EXPECT_EQ(im.shape(), Shape({3, 0}));
}

TEST(UnaryMap, ComplexPartsFollowTheOrderOfBothParts) {
    Array re = strided({3, 4}, {1, 3}, 12);   // column-major
    Array im = strided({3, 4}, {1, 3}, 12);
    auto [a, b] = map_parts<2>(re, im, ComplexSin{}, Cost::Transcendental);
    EXPECT_EQ(a.strides(), column_major_strides({3, 4}));
    EXPECT_EQ(b.strides(), column_major_strides({3, 4}));
    std::vector<double> vr = re.to_vector(), vi = im.to_vector(), ga = a.to_vector(), gb = b.to_vector();
    // Both sides are read in logical order, so this checks the values whatever layout the results
    // have.
    for (size_t i = 0; i < vr.size(); ++i) {
        ComplexValue w = complex_sin(vr[i], vi[i]);
        EXPECT_EQ(ga[i], w.re);
        EXPECT_EQ(gb[i], w.im);
    }
    // One part row-major, the other only leaning column-major: the row-major side wins.
    Array row = strided({3, 4}, {4, 1}, 12);
    // The first axis steps by one, but columns of 3 elements start 6 slots apart, so this input
    // has gaps and is not truly column-major.
    Array lean = strided({3, 4}, {1, 6}, 24);
    auto [m] = map_parts<1>(row, lean, ComplexHypot{}, Cost::Cheap);
    EXPECT_EQ(m.strides(), row_major_strides({3, 4}));
    auto [m2] = map_parts<1>(lean, strided({3, 4}, {1, 3}, 12), ComplexHypot{}, Cost::Cheap);
    EXPECT_EQ(m2.strides(), column_major_strides({3, 4}));
}

TEST(UnaryMap, ResultsDoNotDependOnTheNumberOfThreads) {
    // The two inputs share a shape but are stored in opposite orders, so in the two-part map at
    // least one of them is read across its storage.
    Array x = strided({300, 700}, {1, 300}, 210000);
    Array y = strided({300, 700}, {700, 1}, 210000);
    auto run = [&](int threads) {
        tvk::ThreadCap cap{size_t(threads)};
        std::vector<double> out;
        [&] {
            for (const Array* p : {&x, &y}) {
                const Array& a = *p;
                std::vector<double> v = map_unary(a, Sin{}, Cost::Transcendental, MapOrder::Pooled).to_vector();
                out.insert(out.end(), v.begin(), v.end());
                v = map_unary(a, RoundDigits{power_of_ten(3)}, Cost::Cheap).to_vector();
                out.insert(out.end(), v.begin(), v.end());
            }
            auto [re, im] = map_parts<2>(x, y, ComplexTan{}, Cost::Transcendental);
            for (const Array* p : {&re, &im}) {
                std::vector<double> v = p->to_vector();
                out.insert(out.end(), v.begin(), v.end());
            }
        }();
        return out;
    };
    std::vector<double> one = run(1);
    EXPECT_TRUE(same_bits(one, run(8)));
    // Three threads can cut the work at other places than eight do.
    EXPECT_TRUE(same_bits(one, run(3)));
}

TEST(ComplexForms, SquareRootScalesOnlyOutsideTheRangeOfItsSquares) {
    // Inside the range, where neither part cancels: the written formula bit for bit.
    for (auto [re, im] : {std::pair{3.0, -4.0}, {-1.5, 2.0}, {1e150, 1e150}, {-1e-150, 2e-150}}) {
        // For 3 - 4i, r is 5 and t is sqrt((5 - 3) / 2) = 1; the real part is sqrt((3 + 5) / 2) =
        // 2, and the negative imaginary part turns t into -1, giving 2 - i.
        double r = std::sqrt(re * re + im * im), t = std::sqrt((r - re) * 0.5);
        ComplexValue v = complex_sqrt(re, im);
        EXPECT_EQ(v.re, std::sqrt((re + r) * 0.5));
        EXPECT_EQ(v.im, im < 0 ? -t : t);
    }
    // Outside: the scaled formula, exact by powers of two.
    ComplexValue v = complex_sqrt(4e-320, 0.0);
    // The square of 4e-320 underflows to zero, so the plain formula would lose the value. The root
    // is about 2e-160, which makes the tolerance roughly 5e-16 of it.
    EXPECT_NEAR(v.re, std::sqrt(4e-320), 1e-175);
    // The imaginary part is +0.0, so the root lies on the positive side: 2^500 times i. Squaring
    // 2^1000 directly would overflow.
    v = complex_sqrt(-0x1p1000, 0x1p1000 * 0.0);
    EXPECT_EQ(v.re, 0.0);
    EXPECT_EQ(v.im, 0x1p500);
}

// A rule's run gives exactly the bits of its element form, in every lane and in the tail.
template <class Rule>
void expect_run_matches_elements() {
    // The values include 2^52 - 0.5, near the top of the range where doubles still have fractions,
    // and -(2^52 + 1), where they have none, as well as subnormals and both zeros.
    std::vector<double> in = {0.0, -0.0, 0.5, -0.5, 1.5, -2.5, 2.4999999999999996, 4503599627370495.5, -4503599627370497.0,
                              1e300, -1e-310, 5e-324, INFINITY, -INFINITY, NAN, 7.0, -7.25};
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), in.size()}) {
        // The fill of 42 is not a result of the tested rules for these inputs, so a slot that
        // run() leaves unwritten shows up.
        std::vector<double> out(n, 42.0);
        Rule{}.run(in.data(), out.data(), n);
        for (size_t i = 0; i < n; ++i) {
            double want = Rule{}(in[i]);
            // NaNs are matched as NaNs, whatever their sign and payload. Other results are
            // compared by their bytes, so Ceil of -0.5 has to give -0.0 and not 0.0.
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(out[i]));
            else EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << i << ": " << out[i] << " vs " << want;
        }
    }
}

TEST(UnaryMap, RunsGiveTheElementFormsBits) {
    expect_run_matches_elements<Sqrt>();
    expect_run_matches_elements<Floor>();
    expect_run_matches_elements<Ceil>();
    expect_run_matches_elements<Trunc>();
}
