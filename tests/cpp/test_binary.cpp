#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "core/binary.h"
#include "core/complex_binary.h"
#include "mathematics/arithmetic.h"

using namespace tvk;

namespace {

Array iota(const Shape& shape, double start = 1.0) {
    std::vector<double> v(checked_size(shape));
    for (size_t i = 0; i < v.size(); ++i) v[i] = start + double(i);
    return Array::from_vector(shape, v);
}

// An array over `storage_len` slots read with the given steps (gaps, reversals, zeros).
Array strided(const Shape& shape, const Strides& strides, size_t storage_len, ptrdiff_t offset = 0) {
    Storage s = Storage::uninitialized(storage_len);
    for (size_t i = 0; i < storage_len; ++i) s.data()[i] = double(i % 1013) * 0.75 - 300.0;
    return Array(std::move(s), shape, strides, offset);
}

bool bits_equal(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The expected values computed by a plain loop over logical order.
template <class Rule>
std::vector<double> reference(const Array& a, const Array& b, Rule rule) {
    Shape r;
    EXPECT_TRUE(broadcast_shapes(a.shape(), b.shape(), r));
    View va = a.view().broadcast_to(r), vb = b.view().broadcast_to(r);
    std::vector<double> xs, ys, out;
    for_each_element(va, [&](double x) { xs.push_back(x); });
    for_each_element(vb, [&](double y) { ys.push_back(y); });
    for (size_t i = 0; i < xs.size(); ++i) out.push_back(rule(xs[i], ys[i]));
    return out;
}

void expect_message(const std::function<void()>& f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no error, expected " << text;
    } catch (const Error& e) {
        EXPECT_EQ(e.type, ErrorType::Value);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

}  // namespace

TEST(Engine, ResultOrderOfLockstepPaths) {
    Array x = iota({2, 3});
    Array xt = x.transposed();  // column-major [3, 2]
    Array yt = iota({2, 3}, 7).transposed();
    struct Case {
        const Array& a;
        const Array& b;
        Shape shape;
        bool column_major;
    };
    Array col31 = iota({3, 1}), row14 = iota({1, 4}), a41 = iota({4, 1}), a411 = iota({4, 1, 1});
    Array xt_row = xt.to_row_major();
    Case cases[] = {
        {xt, yt, {3, 2}, true},          // both column-major
        {x, x, {2, 3}, false},           // both row-major
        {xt, xt_row, {3, 2}, false},     // +2 and -2
        {col31, row14, {3, 4}, false},   // broadcast
        {a41, a411, {4, 4, 1}, true},    // scores 0 and -1
        {iota({3, 1}), iota({2, 1, 1}), {2, 3, 1}, true},
    };
    for (const Case& c : cases) {
        Array r = broadcast_apply(c.a, c.b, Add{});
        EXPECT_EQ(r.shape(), c.shape);
        EXPECT_EQ(r.strides(), c.column_major ? column_major_strides(c.shape) : row_major_strides(c.shape));
        EXPECT_TRUE(bits_equal(r.to_vector(), reference(c.a, c.b, Add{})));
    }
}

TEST(Engine, SequentialScalarMapKeepsDenseLayouts) {
    Array s = Array::scalar(10.0);
    // Column-major [3, 2]: strides (1, 3) kept.
    Array cm = iota({2, 3}).transposed();
    Array r = broadcast_apply(s, cm, Subtract{});
    EXPECT_EQ(r.strides(), (Strides{1, 3}));
    EXPECT_EQ(r.to_vector(), reference(s, cm, Subtract{}));
    // One axis running backwards: stride -1 kept, logical order unchanged.
    Array rev = strided({4}, {-1}, 4, 3);
    r = broadcast_apply(rev, s, Divide{});
    EXPECT_EQ(r.strides(), (Strides{-1}));
    EXPECT_EQ(r.to_vector(), reference(rev, s, Divide{}));
    // Every second element: a row-major result in logical order.
    Array gaps = strided({3}, {2}, 6);
    r = broadcast_apply(s, gaps, Subtract{});
    EXPECT_EQ(r.strides(), (Strides{1}));
    EXPECT_EQ(r.to_vector(), reference(s, gaps, Subtract{}));
    // Gaps and a reversed axis, more than four axes, an empty operand.
    Array odd = strided({2, 1, 3, 2, 2}, {-30, 7, 8, 2, 1}, 64, 30);
    r = broadcast_apply(odd, s, Power{});
    EXPECT_EQ(r.strides(), row_major_strides(odd.shape()));
    EXPECT_TRUE(bits_equal(r.to_vector(), reference(odd, s, Power{})));
    EXPECT_EQ(broadcast_apply(s, strided({2, 0}, {5, 1}, 1), Add{}).shape(), (Shape{2, 0}));
}

TEST(Engine, ParallelPathsMatchSequentialBitForBit) {
    const size_t n = PARALLEL_FROM_CHEAP;
    Array s = Array::scalar(-3.0);
    // Operands with gaps, reversed and permuted steps, on both sides of the threshold.
    for (size_t len : {n - 1, n}) {
        Array gaps = strided({len}, {2}, 2 * len);
        Array rev = strided({len}, {-1}, len, ptrdiff_t(len) - 1);
        for (auto* rule_name : {"mod", "pow", "gcd"}) {
            auto check = [&](auto rule) {
                EXPECT_TRUE(bits_equal(broadcast_apply(s, gaps, rule).to_vector(), reference(s, gaps, rule)))
                    << rule_name << len;
                EXPECT_TRUE(bits_equal(broadcast_apply(rev, s, rule).to_vector(), reference(rev, s, rule)))
                    << rule_name << len;
                EXPECT_TRUE(bits_equal(broadcast_apply(gaps, rev, rule).to_vector(), reference(gaps, rev, rule)))
                    << rule_name << len;
            };
            std::string r = rule_name;
            if (r == "mod") check(Remainder{});
            else if (r == "pow") check(Power{});
            else check(Gcd{});
        }
    }
    // Parallel map order: a column-major operand gives column-major, a column-leaning one too,
    // a reversed one row-major.
    Array cm = iota({512, 1024}).transposed();
    EXPECT_EQ(broadcast_apply(cm, s, Add{}).strides(), column_major_strides(cm.shape()));
    Array leaning = strided({1024, 512}, {1, 2048}, 2048 * 512);
    Array r = broadcast_apply(s, leaning, Subtract{});
    EXPECT_EQ(r.strides(), column_major_strides(leaning.shape()));
    EXPECT_TRUE(bits_equal(r.to_vector(), reference(s, leaning, Subtract{})));
    Array rev = strided({512, 512}, {-512, 1}, 512 * 512, 511 * 512);
    EXPECT_EQ(broadcast_apply(s, rev, Add{}).strides(), row_major_strides(rev.shape()));
    // Below the threshold the same operand keeps its reversed steps.
    Array small = strided({511, 512}, {-512, 1}, 511 * 512, 510 * 512);
    EXPECT_EQ(broadcast_apply(s, small, Add{}).strides(), small.strides());
}

TEST(Engine, BroadcastFailures) {
    // Two empty operands whose stretched lengths multiply past 2^63 - 1.
    Array c1 = strided({size_t(1) << 32, 1, 0}, {0, 0, 0}, 1), c2 = strided({1, size_t(1) << 32, 0}, {0, 0, 0}, 1);
    expect_message([&] { broadcast_apply(c1, c2, Add{}); }, "Broadcasting failed");
    // Within that, an empty result whose steps would not fit is refused as any new array is.
    Array d1 = strided({size_t(1) << 31, 1, 0}, {0, 0, 0}, 1), d2 = strided({1, size_t(1) << 31, 0}, {0, 0, 0}, 1);
    EXPECT_THROW(broadcast_apply(d1, d2, Add{}), ShapeError);
    expect_message([&] { broadcast_apply(iota({2, 3}), iota({3, 2}), Add{}); },
                   "Incompatible shapes for broadcasting: [2, 3] and [3, 2]");
    // The element count fits but the bytes do not: ShapeError before any allocation.
    Array wide = strided({size_t(1) << 59, 1}, {0, 0}, 1);
    EXPECT_THROW(broadcast_apply(wide, iota({1, 8}), Add{}), ShapeError);
    // Too large to allocate.
    Array huge = strided({size_t(1) << 43, 1}, {0, 0}, 1);
    EXPECT_THROW(broadcast_apply(huge, iota({1, 2}), Add{}), std::bad_alloc);
    expect_message([&] { broadcast_complex<Add>({c1, nullptr}, {c2, nullptr}); }, "Broadcasting failed");
}

TEST(Engine, SwappedRuleKeepsSelfFirst) {
    Array self = Array::from_vector({2}, {1.0, 4.0}), other = Array::scalar(2.0);
    EXPECT_EQ(broadcast_apply(self, other, Swapped<Subtract>{}).to_vector(), (std::vector<double>{1.0, -2.0}));
    EXPECT_EQ(broadcast_apply(other, self, Swapped<Subtract>{}).to_vector(), (std::vector<double>{-1.0, 2.0}));
    EXPECT_EQ(broadcast_apply(other, self, Swapped<Divide>{}).to_vector(), (std::vector<double>{0.5, 2.0}));
    expect_message([&] { broadcast_apply(iota({2}), iota({3}), Swapped<Subtract>{}); },
                   "Incompatible shapes for broadcasting: [2] and [3]");
}

TEST(ComplexPath, LayoutAndStridedParts) {
    // [3, 1, 1] with [4, 1]: column-major [3, 4, 1]; [3, 1] with [4]: row-major.
    NdArray r = broadcast_complex<Add>({iota({3, 1, 1}), nullptr}, {iota({4, 1}), nullptr});
    EXPECT_EQ(r.data.strides(), column_major_strides({3, 4, 1}));
    EXPECT_EQ(r.imag->strides(), r.data.strides());
    r = broadcast_complex<Add>({iota({3, 1}), nullptr}, {iota({4}), nullptr});
    EXPECT_EQ(r.data.strides(), row_major_strides({3, 4}));
    // A stretched part with gaps, a transposed part and a reversed part, read in logical order.
    Array re = strided({3, 1}, {2, 1}, 6);
    Array b_re = iota({2, 3}, 5).transposed(), b_im = strided({3, 2}, {-1, 4}, 8, 2);
    r = broadcast_complex<Multiply>({re, nullptr}, {b_re, &b_im});
    std::vector<double> ar = reference(re, b_re, [](double a, double) { return a; });
    std::vector<double> br = b_re.to_vector(), bi = b_im.to_vector();
    std::vector<double> got_re = r.data.to_vector(), got_im = r.imag->to_vector();
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(got_re[i], ar[i] * br[i]);
        EXPECT_EQ(got_im[i], ar[i] * bi[i]);
    }
}

TEST(ComplexPath, DivisionScalesOnlyWhereTheFormulaBreaks) {
    // Ordinary divisors: the written formula, bit for bit.
    double ar = 0.1, ai = 0.7, br = 3.3, bi = -1.9;
    double d = (br * br) + (bi * bi);
    ComplexValue v = Divide::complex(ar, ai, br, bi);
    EXPECT_EQ(v.re, ((ar * br) + (ai * bi)) / d);
    EXPECT_EQ(v.im, ((ai * br) - (ar * bi)) / d);
    // Overflowing, underflowing and subnormal d.
    v = Divide::complex(1, 1, 1e200, 1e200);
    EXPECT_DOUBLE_EQ(v.re, 1e-200);
    EXPECT_EQ(v.im, 0.0);
    v = Divide::complex(1, 0, 1e-170, 0);
    EXPECT_DOUBLE_EQ(v.re, 1e170);
    v = Divide::complex(2, 0, 1e-155, 1e-155);
    EXPECT_DOUBLE_EQ(v.re, 1e155);
    EXPECT_DOUBLE_EQ(v.im, -1e155);
    // A zero or non-finite divisor keeps the formula.
    v = Divide::complex(1, 1, 0, 0);
    EXPECT_TRUE(std::isnan(v.re) && std::isnan(v.im));
    // A finite value over an infinite one is zero; an infinite dividend keeps the formula.
    v = Divide::complex(1, 1, INFINITY, 0);
    EXPECT_EQ(v.re, 0.0);
    EXPECT_EQ(v.im, 0.0);
    v = Divide::complex(1, -2, -INFINITY, INFINITY);
    EXPECT_TRUE(v.re == 0.0 && std::signbit(v.re));
    EXPECT_TRUE(v.im == 0.0 && !std::signbit(v.im));
    v = Divide::complex(INFINITY, 0, INFINITY, 0);
    EXPECT_TRUE(std::isnan(v.re));
}

TEST(IntegerRules, SaturationAndExtremes) {
    EXPECT_EQ(saturating_int64(NAN), 0);
    EXPECT_EQ(saturating_int64(INFINITY), INT64_MAX);
    EXPECT_EQ(saturating_int64(-1e300), INT64_MIN);
    EXPECT_EQ(saturating_int64(-4.9), -4);
    EXPECT_EQ(saturating_int64(9223372036854774784.0), 9223372036854774784);
    double m = -9223372036854775808.0;
    EXPECT_EQ(Gcd{}(m, m), -m);  // the magnitude 2^63: never negative
    EXPECT_EQ(Gcd{}(0, m), -m);
    EXPECT_EQ(Gcd{}(-1e19, 6), 2.0);
    EXPECT_EQ(Lcm{}(m, -1), 9223372036854775808.0);
    EXPECT_EQ(Lcm{}(m, m), 9223372036854775808.0);
    EXPECT_EQ(Lcm{}(INFINITY, -INFINITY), 9223372036854775807.0 * 9223372036854775808.0);
}
