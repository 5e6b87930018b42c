// The one-operand element map: one element rule, one driver. A dense input (its
// elements fill one block, in any axis order) gives a result with the input's
// strides, computed block to block; any other input a row-major result computed
// in logical order. The cost class of the rule decides when the work goes to the pool.
#pragma once
#include "core/array.h"
#include "core/layout.h"
#include "core/parallel.h"

namespace tvk {

// Writes op(x) of every element of x, in logical order, to out[0 .. x.size()).
template <class Op>
void map_logical_into(const Array& x, double* out, Op op, Cost cost) {
    size_t n = x.size();
    if (n == 0) return;
    View v = x.view();
    auto run = [&](size_t b, size_t e) {
        for_each_row<1>(v.shape, {&v.strides}, std::array<const double*, 1>{v.ptr}, b, e,
                        [&](const std::array<const double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                            // position of this row's first element in logical order
                            double* r = out + b;
                            if (s[0] == 1)
                                for (size_t i = 0; i < len; ++i) r[i] = op(p[0][i]);
                            else
                                for (size_t i = 0; i < len; ++i) r[i] = op(p[0][ptrdiff_t(i) * s[0]]);
                            b += len;
                        });
    };
    split_range(n, cost, run);
}

// A new row-major array holding op(x) element by element, whatever the layout of x.
template <class Op>
Array map_unary_row_major(const Array& x, Op op, Cost cost) {
    Array out = Array::uninitialized(x.shape());
    map_logical_into(x, out.origin(), op, cost);
    return out;
}

// out = op(x) element by element; `op` is any callable double -> double.
template <class Op>
Array map_unary(const Array& x, Op op, Cost cost) {
    if (!x.is_dense()) return map_unary_row_major(x, op, cost);
    Array out = array_like_layout(x);
    size_t n = x.size();
    if (n == 0) return out;
    const double* in = x.dense_begin();
    double* res = out.dense_begin();
    auto run = [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) res[i] = op(in[i]);
    };
    split_range(n, cost, run);
    return out;
}

}  // namespace tvk
