// Lanes along one axis and the drivers that fold or rewrite them.
//
// An axis of length `len` cuts a row-major element sequence into outer x inner
// lanes: lane k (o = k / inner, i = k % inner) is the elements at
// (o * len + j) * inner + i for j = 0 .. len-1. Lane results taken in lane order
// are the row-major content of the shape without the axis.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/array.h"
#include "core/cpu_level.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/storage.h"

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

// Faults in the pages of the block [p, p + n) without writing to them, on the pool, a huge
// page's length a piece (each piece checked for signals): for work whose every piece
// writes across the whole of a fresh block (a transposition), which would otherwise fault
// it all in within its first pieces, none of which answers meanwhile. Pages already there
// are left as they are. Small blocks are left alone.
void prefault_pages(double* p, size_t n);
// Runs `body` on the calling thread while the pool's threads fault in the pages of
// the fresh block [p, p + n) as prefault_pages does, so that a sequential writer
// does not pay for its page faults one by one.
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
// gives the same bits whether lanes are contiguous or strided, sequential or parallel,
// however they are grouped into tiles, at every CPU level.

// Strided lanes are folded side by side in tiles of at most this many, a multiple of
// LANE_TILE_STEP (a cache line, a vector of the widest level).
inline constexpr size_t LANE_TILE = 256;
inline constexpr size_t LANE_TILE_STEP = 8;

// The width of the tiles of `outer` rows of `inner` strided lanes: the widest that still
// gives each of the pool's `threads` at least two tiles, where the lanes allow it.
constexpr size_t lane_tile_width(size_t outer, size_t inner, size_t threads) {
    size_t want = 2 * std::max<size_t>(threads, 1);
    size_t per_row = outer >= want ? 1 : (want + outer - 1) / outer;
    size_t width = (inner + per_row - 1) / per_row;
    width = (width + LANE_TILE_STEP - 1) / LANE_TILE_STEP * LANE_TILE_STEP;
    return std::clamp(width, LANE_TILE_STEP, LANE_TILE);
}

template <class Rule>
double fold_lane(const double* p, size_t len, const Rule& rule, size_t lane) {
    constexpr size_t W = Rule::ways;
    double acc[W];
    for (size_t w = 0; w < W; ++w) acc[w] = rule.start(lane);
    size_t full = len - len % W;
    // Blocks of a multiple of W elements: each accumulator still takes its elements in order.
    in_checked_blocks(full, [&](size_t b, size_t e) {
        for (size_t j = b; j < e; j += W)
            for (size_t w = 0; w < W; ++w) acc[w] = rule.step(acc[w], p[j + w], lane);
    }, CHECK_EVERY / W * W);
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
    in_checked_blocks(full, [&](size_t b, size_t e) {
        for (size_t j = b; j < e; j += W)
            for (size_t w = 0; w < W; ++w) {
                const double* row = base + (j + w) * g.inner;
                for (size_t t = 0; t < n; ++t) acc[w][t] = rule.step(acc[w][t], row[t], k0 + t);
            }
    }, std::max<size_t>(1, CHECK_EVERY / n / W) * W);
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

// One contiguous lane folded at the CPU's level.
template <class Rule>
double fold_contiguous(const double* p, size_t len, const Rule& rule, size_t lane) {
    double r;
    at_cpu_level([&] { r = fold_lane(p, len, rule, lane); });
    return r;
}

// Folds every lane of the row-major elements `x` into out[lane], at the CPU's level.
// With `parallel` and two or more pieces of work the lanes are spread over the pool;
// strided lanes then go in tiles narrow enough for two or more per thread.
template <class Rule>
void fold_lanes(const double* x, const Lanes& g, double* out, const Rule& rule, bool parallel) {
    if (g.count() == 0) return;
    if (g.inner == 1 || g.len == 0) {  // contiguous lanes, or empty ones that read nothing
        auto run = leveled([&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) out[k] = fold_lane(x + k * g.len, g.len, rule, k);
        });
        if (parallel) split_lanes(g.count(), g.len, Cost::Cheap, run, /*always=*/true);
        else run(0, g.count());
        return;
    }
    const size_t width = parallel ? lane_tile_width(g.outer, g.inner, pool_threads()) : LANE_TILE;
    const size_t tiles = (g.inner + width - 1) / width;
    auto run = leveled([&](size_t b, size_t e) {
        for (size_t u = b; u < e; ++u) {
            size_t o = u / tiles, i0 = (u % tiles) * width;
            fold_tile(x, g, o, i0, std::min(width, g.inner - i0), out, rule);
        }
    });
    run_pieces(g.outer * tiles, parallel, run);
}

// Folds all elements of `a` in logical order as one lane.
template <class Rule>
double fold_all(const Array& a, const Rule& rule) {
    RowMajor x(a);
    return fold_contiguous(x.data(), a.size(), rule, 0);
}

// One accumulator from `init`, stepped left to right by acc = op(acc, x): the plain fold
// of a two-operand rule.
template <class Op>
struct InOrderFold {
    static constexpr size_t ways = 1;
    double init;
    Op op{};
    double start(size_t) const { return init; }
    double step(double acc, double x, size_t) const { return op(acc, x); }
    double combine(const double* a) const { return a[0]; }
    double finish(double acc, size_t) const { return acc; }
};

// ---- reductions along an axis --------------------------------------------------------
// Folds every lane along the normalised `axis` into a new array of the shape without it.
// With `pool` the lanes are spread over the pool whatever their number, otherwise only
// when the array is large.
template <class Rule>
Array fold_along(const Array& x, size_t axis, const Rule& rule, bool pool = false) {
    Lanes g = lanes_along(x.shape(), axis);
    Array out = Array::uninitialized(shape_without_axis(x.shape(), axis));
    if (g.count() == 0) return out;
    RowMajor src(x);
    fold_lanes(src.data(), g, out.origin(), rule, pool || goes_parallel(x.size(), Cost::Cheap));
    return out;
}

// Without an axis, all elements folded by `whole` into a 0-d result; with one (negative
// counting from the end), every lane along it folded by `lane`.
template <class Whole, class Lane>
Array fold_over(const Array& x, std::optional<int64_t> axis, const Whole& whole, const Lane& lane, bool pool = false) {
    if (!axis) return Array::scalar(fold_all(x, whole));
    return fold_along(x, normalize_axis(*axis, x.ndim()), lane, pool);
}

// ---- positions of extremes -----------------------------------------------------------
// An arg-extreme rule is take(best, x): whether x replaces the best value so far. NaN
// elements are skipped; the first other element starts, and a run without one gives 0.

// Runs are split into pieces whose extremes are then taken in order by the same rule:
// take is a comparison (x > v, x >= v and the like), so the first (or last) of equal
// extremes of the whole is that of its first (or last) piece holding one.

// Whether x replaces v, the best so far (NaN: none taken yet): never a NaN x.
template <class Take>
bool replaces(Take take, double v, double x) {
    return x == x && (v != v || take(v, x));
}

// The flat row-major position of the extreme of all elements.
template <class Take>
uint64_t arg_extreme_all(const Array& a, Take take) {
    RowMajor src(a);
    const double* x = src.data();
    struct Best {
        double value = NAN;  // NaN: no element taken yet
        uint64_t pos = 0;
    };
    return fold_pieces(a.size(), Best{}, [&](Best r, size_t b, size_t e) {
        for (size_t j = b; j < e; ++j)
            if (replaces(take, r.value, x[j])) r = {x[j], j};
        return r;
    }, [&](const Best& r, const Best& q) { return replaces(take, r.value, q.value) ? q : r; }).pos;
}

// The position along the normalised `axis` of each lane's extreme, in an array of the
// shape without the axis. Lanes are walked side by side in tiles; long lanes are cut into
// parts of rows, whose extremes are then taken in order.
template <class Take>
Array arg_extreme_along(const Array& x, size_t axis, Take take) {
    Lanes g = lanes_along(x.shape(), axis);
    Array out = Array::zeros(shape_without_axis(x.shape(), axis));
    if (g.count() == 0 || g.len == 0) return out;
    RowMajor src(x);
    const size_t width = std::min(g.inner, LANE_TILE), tiles = (g.inner + width - 1) / width;
    const bool pool = goes_parallel(x.size(), Cost::Cheap);
    const size_t parts = pool ? std::clamp<size_t>(g.len * width / PIECE_LEAST, 1, PIECES_MOST) : 1;
    const size_t rows = (g.len + parts - 1) / parts;
    // Rows j0 .. j1 of lanes i0 .. i0+w of outer index o: the best value of each (NaN: none
    // taken) and, where one was taken, its row in at[].
    auto walk = [&](size_t u, double* best, double* at) {
        const size_t part = u % parts, o = u / parts / tiles, i0 = (u / parts % tiles) * width;
        const size_t w = std::min(width, g.inner - i0), j0 = part * rows, j1 = std::min(g.len, j0 + rows);
        std::fill_n(best, w, NAN);
        const double* base = src.data() + o * g.block() + i0;
        in_checked_blocks(j1 - j0, [&](size_t b, size_t e) {
            for (size_t j = j0 + b; j < j0 + e; ++j) {
                const double* row = base + j * g.inner;
                for (size_t t = 0; t < w; ++t)
                    if (replaces(take, best[t], row[t])) {
                        best[t] = row[t];
                        at[t] = double(j);
                    }
            }
        }, std::max<size_t>(1, CHECK_EVERY / w));
    };
    double* pos = out.origin();
    if (parts == 1) {
        run_pieces(g.outer * tiles, pool, [&](size_t b, size_t e) {
            double best[LANE_TILE];
            for (size_t u = b; u < e; ++u) walk(u, best, pos + u / tiles * g.inner + u % tiles * width);
        });
        return out;
    }
    const size_t units = g.outer * tiles * parts;
    std::vector<double> best(units * width), at(units * width, 0.0);
    parallel_each(units, [&](size_t u) { walk(u, &best[u * width], &at[u * width]); });
    for (size_t v = 0; v < g.outer * tiles; ++v) {
        const size_t o = v / tiles, i0 = v % tiles * width, w = std::min(width, g.inner - i0);
        for (size_t t = 0; t < w; ++t) {
            double b = NAN, p = 0.0;
            for (size_t part = 0; part < parts; ++part) {
                const size_t q = (v * parts + part) * width + t;
                if (replaces(take, b, best[q])) {
                    b = best[q];
                    p = at[q];
                }
            }
            pos[o * g.inner + i0 + t] = p;
        }
    }
    return out;
}

// ---- scans -------------------------------------------------------------------------------
// A scan runs acc = op(acc, x) from `start` and writes every running value.

// All elements in logical order as one lane: a 1-D result.
template <class Op>
Array scan_all(const Array& x, double start, Op op) {
    size_t n = x.size();
    Array out = Array::uninitialized(Shape{n});
    double* p = out.origin();
    // One sequential pass; a row-major source is read in place.
    auto scan = [&](const double* in) {
        double acc = start;
        in_checked_blocks(n, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) p[i] = acc = op(acc, in[i]);
        });
    };
    if (x.is_row_major()) {
        with_pages_prefaulted(p, n, [&] { scan(x.origin()); });
    } else {
        copy_logical(x, p);
        scan(p);
    }
    return out;
}

// Down every lane along the normalised `axis`: a result of the input's shape.
template <class Op>
Array scan_along(const Array& x, size_t axis, double start, Op op) {
    if (x.ndim() == 1) return scan_all(x, start, op);
    Array out = Array::uninitialized(x.shape());
    double* p = out.origin();
    copy_logical(x, p);
    Lanes g = lanes_along(x.shape(), axis);
    if (g.block() == 0) return out;
    // Each lane's running value is the element written before it in the same lane, so
    // a block is walked row by row over all its lanes; large blocks are cut into
    // independent groups of lanes.
    const size_t width = g.block() < 65536 ? g.inner : std::min<size_t>(g.inner, 2048);
    const size_t tiles = (g.inner + width - 1) / width;
    auto run = [&](size_t b, size_t e) {
        for (size_t u = b; u < e; ++u) {
            size_t o = u / tiles, i0 = (u % tiles) * width, n = std::min(width, g.inner - i0);
            double* row = p + o * g.block() + i0;
            for (size_t t = 0; t < n; ++t) row[t] = op(start, row[t]);
            in_checked_blocks(g.len - 1, [&](size_t b, size_t e) {
                for (size_t j = b; j < e; ++j) {
                    double* next = row + g.inner;
                    for (size_t t = 0; t < n; ++t) next[t] = op(row[t], next[t]);
                    row = next;
                }
            }, std::max<size_t>(1, CHECK_EVERY / n));
        }
    };
    split_lanes(g.outer * tiles, g.len * width, Cost::Cheap, leveled(run), /*always=*/true);
    return out;
}

// Without an axis, all elements as one lane (a 1-D result); with one (negative counting
// from the end), down every lane along it.
template <class Op>
Array scan_over(const Array& x, std::optional<int64_t> axis, double start, Op op) {
    if (!axis) return scan_all(x, start, op);
    return scan_along(x, normalize_axis(*axis, x.ndim()), start, op);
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

// ---- lane work -----------------------------------------------------------------------
// Temporary memory that grows and is reused; large blocks come from Storage (huge
// pages), whose faults are far cheaper than those of small pages.
template <class T>
class ScratchBuffer {
    Storage storage_;

public:
    T* get(size_t n) {
        if (storage_.count<T>() < n) storage_ = Storage::of<T>(n);
        return storage_.items<T>();
    }
};

// Work on whole lanes along `axis`: work(in, out, scratch) reads one lane's `len` elements,
// contiguous at `in`, and writes its `out_len` results, contiguous at `out`; `in` may be
// `out` itself when out_len == len (the lane was copied or gathered there first). `Scratch` is the
// work's reusable memory, one per piece of the split. A work that takes a fourth argument
// is also given the lane's number k (outer index k / inner, inner index k % inner), from
// which it can tell where the lane lies in x. The result is row-major, the axis's
// length replaced by out_len. Lanes along the last axis are worked where they lie; others
// are gathered into scratch and scattered back. Lanes are spread over the pool when there
// are two or more; a single lane runs on the calling thread (its work may split itself).
template <class Scratch, class Work>
Array map_lanes(const Array& x, size_t axis, size_t out_len, Work&& work) {
    Shape shape = x.shape();
    shape[axis] = out_len;
    Array out = Array::uninitialized(shape);
    Lanes g = lanes_along(x.shape(), axis);
    if (g.count() == 0 || out_len == 0) return out;
    double* o = out.origin();
    const bool in_place = out_len == g.len && g.inner == 1;
    std::optional<RowMajor> src;
    if (in_place) copy_logical(x, o);  // contiguous lanes are worked where they land
    else src.emplace(x);
    struct Buffers {
        Scratch scratch;
        ScratchBuffer<double> lane, result;
    };
    auto call = [&](const double* in, double* res, Scratch& scratch, size_t q) {
        if constexpr (std::is_invocable_v<Work&, const double*, double*, Scratch&, size_t>) work(in, res, scratch, q);
        else work(in, res, scratch);
    };
    auto run = [&](size_t b, size_t e) {
        Buffers buf;
        for (size_t q = b; q < e; ++q) {
            size_t o_i = q / g.inner, i = q % g.inner;
            size_t in_base = o_i * g.block() + i, out_base = o_i * out_len * g.inner + i;
            if (in_place) {
                call(o + in_base, o + in_base, buf.scratch, q);
            } else if (g.inner == 1) {
                call(src->data() + in_base, o + out_base, buf.scratch, q);
            } else {
                // A lane of the result's length is gathered where its result is made: no
                // second lane to copy it from (hundreds of megabytes, unchecked, for a long one).
                double* res = buf.result.get(out_len);
                double* lane = out_len == g.len ? res : buf.lane.get(g.len);
                const double* in = src->data() + in_base;
                in_checked_blocks(g.len, [&](size_t b, size_t e) {
                    for (size_t j = b; j < e; ++j) lane[j] = in[j * g.inner];
                });
                call(lane, res, buf.scratch, q);
                in_checked_blocks(out_len, [&](size_t b, size_t e) {
                    for (size_t j = b; j < e; ++j) o[out_base + j * g.inner] = res[j];
                });
            }
        }
    };
    split_lanes(g.count(), g.len, Cost::Cheap, leveled(run), /*always=*/true);
    return out;
}

}  // namespace tvk
