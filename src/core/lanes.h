// Lanes along one axis and the drivers that fold or rewrite them.
//
// An axis of length `len` cuts a row-major element sequence into outer x inner
// lanes: lane k (o = k / inner, i = k % inner) is the elements at
// (o * len + j) * inner + i for j = 0 .. len-1. Lane results taken in lane order
// are the row-major content of the shape without the axis.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/array.h"
#include "core/parallel.h"

namespace tvk {

// axis + ndim for a negative axis; ValueError "Axis out of bounds" outside 0 .. ndim-1.
size_t normalize_axis(int64_t axis, size_t ndim);
// The shape with the length at `axis` removed (an index past the end removes nothing).
Shape shape_without_axis(const Shape& shape, size_t axis);

struct Lanes {
    size_t outer = 1, len = 0, inner = 1;
    size_t count() const { return outer * inner; }
    size_t block() const { return len * inner; }
};
Lanes lanes_along(const Shape& shape, size_t axis);

// Writes the elements of `a` in logical order to out[0 .. size), split over the pool
// when large (each thread first-touches the part it writes).
void copy_logical(const Array& a, double* out);

// Runs `body` on the calling thread while the pool's threads fault in the pages of
// the fresh block [p, p + n) without writing to them, so that a sequential writer
// does not pay for its page faults one by one. Small blocks are left alone.
void prefault_pages_async(double* p, size_t n, void (*body)(void*), void* context);
template <class F>
void with_pages_prefaulted(double* p, size_t n, F&& body) {
    prefault_pages_async(p, n, [](void* c) { (*static_cast<F*>(c))(); }, &body);
}

// The elements of an array in row-major order: its own storage when it is laid out
// row-major already, otherwise a private row-major copy.
class RowMajor {
    std::optional<Array> copy_;
    const double* ptr_;

public:
    explicit RowMajor(const Array& a);
    const double* data() const { return ptr_; }
};

// ---- folds along lanes -----------------------------------------------------------
// A fold rule: `ways` interleaved accumulators take the lane's leading multiple of
// `ways` elements (position j feeds accumulator j % ways), `combine` merges them,
// the remaining elements are stepped into the merged value in order, and `finish`
// gives the lane result. With ways == 1 this is one left-to-right accumulator.
//   static constexpr size_t ways;
//   double start(size_t lane) const;
//   double step(double acc, double x, size_t lane) const;
//   double combine(const double* acc) const;       // acc[0 .. ways)
//   double finish(double acc, size_t lane) const;
// The order of operations inside a lane is fixed by the rule alone, so every lane
// gives the same bits whether lanes are contiguous or strided, sequential or parallel.

inline constexpr size_t LANE_TILE = 256;  // strided lanes folded side by side

template <class Rule>
double fold_contiguous(const double* p, size_t len, const Rule& rule, size_t lane) {
    constexpr size_t W = Rule::ways;
    double acc[W];
    for (size_t w = 0; w < W; ++w) acc[w] = rule.start(lane);
    size_t full = len - len % W;
    for (size_t j = 0; j < full; j += W)
        for (size_t w = 0; w < W; ++w) acc[w] = rule.step(acc[w], p[j + w], lane);
    double r = rule.combine(acc);
    for (size_t j = full; j < len; ++j) r = rule.step(r, p[j], lane);
    return rule.finish(r, lane);
}

// Lanes i0 .. i0+n of outer index o, read through stride `inner`, folded side by side.
template <class Rule>
void fold_tile(const double* x, const Lanes& g, size_t o, size_t i0, size_t n, double* out, const Rule& rule) {
    constexpr size_t W = Rule::ways;
    double acc[W][LANE_TILE];
    const size_t k0 = o * g.inner + i0;
    for (size_t w = 0; w < W; ++w)
        for (size_t t = 0; t < n; ++t) acc[w][t] = rule.start(k0 + t);
    const double* base = x + o * g.block() + i0;
    size_t full = g.len - g.len % W;
    for (size_t j = 0; j < full; j += W)
        for (size_t w = 0; w < W; ++w) {
            const double* row = base + (j + w) * g.inner;
            for (size_t t = 0; t < n; ++t) acc[w][t] = rule.step(acc[w][t], row[t], k0 + t);
        }
    double r[LANE_TILE];
    for (size_t t = 0; t < n; ++t) {
        double a[W];
        for (size_t w = 0; w < W; ++w) a[w] = acc[w][t];
        r[t] = rule.combine(a);
    }
    for (size_t j = full; j < g.len; ++j) {
        const double* row = base + j * g.inner;
        for (size_t t = 0; t < n; ++t) r[t] = rule.step(r[t], row[t], k0 + t);
    }
    for (size_t t = 0; t < n; ++t) out[k0 + t] = rule.finish(r[t], k0 + t);
}

// Folds every lane of the row-major elements `x` into out[lane]. With `parallel`
// and two or more pieces of work the lanes are spread over the pool.
template <class Rule>
void fold_lanes(const double* x, const Lanes& g, double* out, const Rule& rule, bool parallel) {
    if (g.count() == 0) return;
    if (g.inner == 1 || g.len == 0) {  // contiguous lanes, or empty ones that read nothing
        auto run = [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) out[k] = fold_contiguous(x + k * g.len, g.len, rule, k);
        };
        if (parallel) split_lanes(g.count(), g.len, Cost::Cheap, run, /*always=*/true);
        else run(0, g.count());
        return;
    }
    const size_t tiles = (g.inner + LANE_TILE - 1) / LANE_TILE;
    auto run = [&](size_t b, size_t e) {
        for (size_t u = b; u < e; ++u) {
            size_t o = u / tiles, i0 = (u % tiles) * LANE_TILE;
            fold_tile(x, g, o, i0, std::min(LANE_TILE, g.inner - i0), out, rule);
        }
    };
    size_t units = g.outer * tiles;
    if (parallel && units > 1) parallel_for(units, 1, run);
    else run(0, units);
}

// Folds all elements of `a` in logical order as one lane.
template <class Rule>
double fold_all(const Array& a, const Rule& rule) {
    RowMajor x(a);
    return fold_contiguous(x.data(), a.size(), rule, 0);
}

// ---- lane maps: gather a lane, work on it, scatter its results ---------------------
// Runs work(lane, len, res, scratch) for every lane along `axis` of `x`. `lane` is a
// private, writable copy of the lane's `len` elements in order; the work writes the
// lane's `out_len` results to res[0 .. out_len), where `res` may be `lane` itself (so
// a work that rewrites its lane in place needs no second buffer). The results land
// along the axis of the row-major block `out`, laid out as `x`'s shape with the axis
// length replaced by `out_len`: result j of lane k at ((k / inner) * out_len + j) *
// inner + k % inner. `Scratch` is made once per piece of lanes, for reuse across its
// lanes. Lanes go to the pool by split_lanes (`cost` per element; `always`: any two
// lanes); each lane is computed by itself, so the result does not depend on the split.
// Lanes with no results are not visited.
struct NoScratch {};

template <class Scratch, class Work>
void map_lanes(const Array& x, size_t axis, size_t out_len, double* out, Cost cost, Work&& work,
               bool always = false) {
    const Lanes g = lanes_along(x.shape(), axis);
    if (g.count() == 0 || out_len == 0) return;
    // Contiguous lanes whose results are as long as they are: each lane is copied to
    // where its results go and rewritten there.
    const bool in_place = g.inner == 1 && out_len == g.len;
    std::optional<RowMajor> src;
    if (in_place) copy_logical(x, out);
    else src.emplace(x);
    split_lanes(
        g.count(), g.len, cost,
        [&](size_t begin, size_t end) {
            Scratch scratch{};
            std::vector<double> buffer(in_place ? 0 : std::max(g.len, out_len));
            for (size_t k = begin; k < end; ++k) {
                const size_t o = k / g.inner, i = k % g.inner;
                double* res = out + o * out_len * g.inner + i;
                if (in_place) {
                    work(res, g.len, res, scratch);
                    continue;
                }
                double* lane = buffer.data();
                const double* in = src->data() + o * g.block() + i;
                for (size_t j = 0; j < g.len; ++j) lane[j] = in[j * g.inner];
                if (g.inner == 1) {
                    work(lane, g.len, res, scratch);
                    continue;
                }
                work(lane, g.len, lane, scratch);
                for (size_t j = 0; j < out_len; ++j) res[j * g.inner] = lane[j];
            }
        },
        always);
}

// ---- the interleaved sum -----------------------------------------------------------
// Eight interleaved partial sums from +0.0, merged pairwise; the rest added in order.
template <class Map>
struct InterleavedSum {
    static constexpr size_t ways = 8;
    Map map;
    double start(size_t) const { return 0.0; }
    double step(double acc, double x, size_t lane) const { return acc + map(x, lane); }
    double combine(const double* a) const { return ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7])); }
    double finish(double acc, size_t) const { return acc; }
};
struct Identity {
    double operator()(double x, size_t) const { return x; }
};
using SumRule = InterleavedSum<Identity>;

}  // namespace tvk
