// The one-operand element map: one element rule, one driver. A rule is any callable
// double(double) (or, for the two-part maps below, a callable of two doubles giving one
// double or a {re, im} pair); the driver picks the walk, the result's memory order and,
// by the rule's cost class, the calling thread or the pool. Results never depend on
// the path, the split or the number of threads.
//
//   dense input (one gap-free block, any axis order or direction)
//       -> one flat run over the block; the result keeps the input's steps
//   any other input
//       -> a walk in logical order into a row-major result
//
// With MapOrder::Pooled a map that goes to the pool lays its result out row-major or
// column-major instead, by the lockstep order rule of the input alone.
#pragma once
#include <array>

#include "core/array.h"
#include "core/layout.h"
#include "core/lockstep.h"
#include "core/parallel.h"

namespace tvk {

enum class MapOrder {
    Dense,   // a dense input's steps on every path, else row-major
    Pooled,  // as Dense on the calling thread; on the pool row-major or column-major
};

// rule(x) element by element.
template <class Rule>
Array map_unary(const Array& x, const Rule& rule, Cost cost, MapOrder order = MapOrder::Dense) {
    size_t n = x.size();
    bool pool = goes_parallel(n, cost);
    if (x.is_dense() && !(pool && order == MapOrder::Pooled)) {
        Array out = array_like_layout(x);
        const double* in = x.dense_begin();
        double* res = out.dense_begin();
        split_range(n, cost, leveled([&](size_t b, size_t e) {
                        if constexpr (RunRule<Rule>) rule.run(in + b, res + b, e - b);
                        else
                            for (size_t i = b; i < e; ++i) res[i] = rule(in[i]);
                    }));
        return out;
    }
    bool col = pool && order == MapOrder::Pooled && lockstep_column_major({{&x.shape(), &x.strides()}});
    Array out = uninitialized_in_order(x.shape(), col);
    lockstep_run<1>(out, col, {x.view()}, cost, rule);
    return out;
}

// rule(x) element by element into a row-major result, whatever the layout of x.
template <class Rule>
Array map_unary_row_major(const Array& x, const Rule& rule, Cost cost) {
    Array out = Array::uninitialized(x.shape());
    lockstep_run<1>(out, false, {x.view()}, cost, rule);
    return out;
}

// Writes rule(x) of every element of x, in logical order, to out[0 .. x.size()).
template <class Rule>
void map_logical_into(const Array& x, double* out, const Rule& rule, Cost cost) {
    View v = x.view();
    split_range(x.size(), cost, leveled([&](size_t b, size_t e) {
        double* r = out + b;
        for_each_row<1>(v.shape, {&v.strides}, std::array<const double*, 1>{v.ptr}, b, e,
                        [&](const std::array<const double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                            if (s[0] == 1)
                                for (size_t i = 0; i < len; ++i) r[i] = rule(p[0][i]);
                            else
                                for (size_t i = 0; i < len; ++i) r[i] = rule(p[0][ptrdiff_t(i) * s[0]]);
                            r += len;
                        });
    }));
}

// rule(a, b) over two arrays of one shape (the two parts of a complex array) into M
// results (M = 1: the rule gives a double; M = 2: a {re, im} pair), laid out by the
// lockstep order rule of both inputs.
template <size_t M, class Rule>
std::array<Array, M> map_parts(const Array& a, const Array& b, const Rule& rule, Cost cost) {
    bool col = lockstep_column_major({{&a.shape(), &a.strides()}, {&b.shape(), &b.strides()}});
    std::array<Array, M> out;
    std::array<Array*, M> ptrs;
    for (size_t m = 0; m < M; ++m) out[m] = uninitialized_in_order(a.shape(), col), ptrs[m] = &out[m];
    lockstep_run<2, M>(ptrs, col, {a.view(), b.view()}, cost, rule);
    return out;
}

}  // namespace tvk
