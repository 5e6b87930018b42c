// The lockstep walk: K inputs of one shape read where they lie, one or two results of
// that shape written in their memory order (layout.h decides it). The two-operand
// engine, the one-operand map and the complex maps all walk here.
#pragma once
#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "core/array.h"
#include "core/cpu_level.h"
#include "core/layout.h"
#include "core/parallel.h"

namespace tvk {

// ---- the walk ----------------------------------------------------------------------
namespace detail {
// Stores the value of a rule at position j of each result: a double for one result,
// a two-member aggregate ({re, im}, std::array<double, 2>) for two.
template <size_t M, class V>
inline void store(const std::array<double*, M>& r, ptrdiff_t j, const V& v) {
    static_assert(M == 1 || M == 2, "one or two results");
    if constexpr (M == 1) {
        r[0][j] = v;
    } else {
        auto [a, b] = v;
        r[0][j] = a;
        r[1][j] = b;
    }
}
}  // namespace detail

// Writes f(in_0[i], ..., in_K-1[i]) to position i of every result over the logical
// positions [begin, end) of the results' shape, walked in the results' memory order
// (the last axis fastest for row-major results, the first for column-major ones), so a
// range is a contiguous stretch of their storage. The results share shape and steps;
// inputs may have any steps, 0 included.
template <size_t K, size_t M, class F>
void lockstep_fill(const std::array<Array*, M>& out, bool column_major, const std::array<View, K>& in, size_t begin,
                   size_t end, F&& f) {
    Shape shape = out[0]->shape();
    std::array<Strides, K + 1> steps;
    for (size_t k = 0; k < K; ++k) steps[k] = in[k].strides;
    steps[K] = out[0]->strides();
    if (column_major) {
        std::reverse(shape.begin(), shape.end());
        for (auto& s : steps) std::reverse(s.begin(), s.end());
    }
    std::array<const Strides*, K + 1> sp;
    std::array<const double*, K + 1> bases;
    for (size_t k = 0; k < K; ++k) sp[k] = &steps[k], bases[k] = in[k].ptr;
    sp[K] = &steps[K];
    bases[K] = out[0]->origin();
    const double* first = out[0]->origin();
    for_each_row<K + 1>(shape, sp, bases, begin, end,
                        [&](const std::array<const double*, K + 1>& p, size_t n,
                            const std::array<ptrdiff_t, K + 1>& st) {
                            // The last pointer walks the first result; the others share its steps.
                            ptrdiff_t at = p[K] - first;
                            std::array<double*, M> r;
                            for (size_t m = 0; m < M; ++m) r[m] = out[m]->origin() + at;
                            bool unit = true;
                            for (size_t k = 0; k <= K; ++k) unit = unit && st[k] == 1;
                            [&]<size_t... I>(std::index_sequence<I...>) {
                                if (unit)
                                    for (size_t i = 0; i < n; ++i) detail::store<M>(r, ptrdiff_t(i), f(p[I][i]...));
                                else
                                    for (size_t i = 0; i < n; ++i)
                                        detail::store<M>(r, ptrdiff_t(i) * st[K], f(p[I][ptrdiff_t(i) * st[I]]...));
                            }(std::make_index_sequence<K>{});
                        });
}

// A one-operand rule may also map a contiguous run at once, `rule.run(in, out, n)`, with
// exactly the bits of its element form (vector instructions where the rule has them).
template <class Rule>
concept RunRule = requires(const Rule& r, const double* in, double* out, size_t n) { r.run(in, out, n); };

// Runs lockstep_fill over all of the results, on the pool from the cost class's threshold,
// at the CPU's level. Inputs that lie contiguous in the results' order are one flat run,
// position i of each block to position i of each result.
template <size_t K, size_t M, class F>
void lockstep_run(const std::array<Array*, M>& out, bool column_major, const std::array<View, K>& in, Cost cost,
                  F&& f) {
    size_t n = out[0]->size();
    if (n == 0) return;
    bool flat = true;
    for (const View& v : in) flat = flat && contiguous_steps(v.shape, v.strides, column_major);
    auto piece = [&](size_t b, size_t e) {
        if (!flat) return lockstep_fill<K, M>(out, column_major, in, b, e, f);
        std::array<double*, M> r;
        for (size_t m = 0; m < M; ++m) r[m] = out[m]->origin();
        if constexpr (K == 1 && M == 1 && RunRule<std::remove_cvref_t<F>>) return f.run(in[0].ptr + b, r[0] + b, e - b);
        [&]<size_t... I>(std::index_sequence<I...>) {
            for (size_t i = b; i < e; ++i) detail::store<M>(r, ptrdiff_t(i), f(in[I].ptr[i]...));
        }(std::make_index_sequence<K>{});
    };
    split_range(n, cost, leveled(piece));
}

// The one-result forms.
template <size_t K, class F>
void lockstep_fill(Array& out, bool column_major, const std::array<View, K>& in, size_t begin, size_t end, F&& f) {
    lockstep_fill<K, 1>(std::array<Array*, 1>{&out}, column_major, in, begin, end, f);
}
template <size_t K, class F>
void lockstep_run(Array& out, bool column_major, const std::array<View, K>& in, Cost cost, F&& f) {
    lockstep_run<K, 1>(std::array<Array*, 1>{&out}, column_major, in, cost, f);
}

}  // namespace tvk
