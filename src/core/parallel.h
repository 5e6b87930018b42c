// The one policy that decides when work goes to the worker pool (pool.h), and the shapes
// of work it takes. Exceptions thrown on a worker reach the caller. Results never depend
// on the split.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/pool.h"

namespace tvk {

// What one unit of work costs, which fixes from how many units an operation goes to
// the pool.
enum class Cost {
    Cheap,           // an add, a compare, a copy: a few cycles per element
    Transcendental,  // exp, sin, log and the like: tens of cycles per element
    SquareRoot,      // one hardware square root: between the two
    MatrixProduct,   // a multiply-add of a matrix product, inside the multiplication kernel
    Layout,          // an element's text put in its line of an array's text: a short copy
};

inline constexpr size_t PARALLEL_FROM_CHEAP = 262144;
// Measured break-even of sin (about 4.5 ns an element on one thread): from about 3,000
// elements the pool wins.
inline constexpr size_t PARALLEL_FROM_TRANSCENDENTAL = 4096;
inline constexpr size_t PARALLEL_FROM_SQUARE_ROOT = 49152;
// A matrix product is split only into pieces of at least this many multiply-adds (below it
// the kernel's start-up and packing outweigh the gain).
inline constexpr size_t PARALLEL_FROM_MATRIX_PRODUCT = size_t(1) << 21;
inline constexpr size_t PARALLEL_FROM_LAYOUT = 65536;

constexpr size_t parallel_threshold(Cost cost) {
    switch (cost) {
        case Cost::Cheap: return PARALLEL_FROM_CHEAP;
        case Cost::Transcendental: return PARALLEL_FROM_TRANSCENDENTAL;
        case Cost::SquareRoot: return PARALLEL_FROM_SQUARE_ROOT;
        case Cost::MatrixProduct: return PARALLEL_FROM_MATRIX_PRODUCT;
        case Cost::Layout: return PARALLEL_FROM_LAYOUT;
    }
    return PARALLEL_FROM_CHEAP;
}

// The cost class an element rule declares (`static constexpr Cost cost`), Cheap where it
// declares none.
template <class Rule>
constexpr Cost cost_of() {
    if constexpr (requires { Rule::cost; }) return Rule::cost;
    else return Cost::Cheap;
}

// Whether `n` units of `cost` go to the pool.
constexpr bool goes_parallel(size_t n, Cost cost) { return n >= parallel_threshold(cost); }

// Pieces of a parallel range: large enough to amortise scheduling (fewer elements where
// each costs more), at most ~1024 of them.
constexpr size_t parallel_grain(size_t n, Cost cost = Cost::Cheap) {
    size_t least = cost == Cost::Transcendental ? 1024 : cost == Cost::SquareRoot ? 2048 : 16384;
    return std::max<size_t>(least, (n + 1023) / 1024);
}

// Runs f(begin, end) over [0, n) on the pool in pieces of at most `grain` items.
template <class F>
void parallel_for(size_t n, size_t grain, F&& f) {
    grain = std::max<size_t>(grain, 1);
    pool_run((n + grain - 1) / grain, [&](size_t k) { f(k * grain, std::min(n, (k + 1) * grain)); });
}

// Runs f(i) for every i in [0, n), one task each.
template <class F>
void parallel_each(size_t n, F&& f) {
    pool_run(n, f);
}

// Random fills are cut into chunks of this many elements, each drawn from a generator of
// its own; the cut is part of the result (a seeded fill is the same on any thread count).
inline constexpr size_t PARALLEL_FILL_CHUNK = 65536;

// f(k, begin, end) for every fixed chunk k of `chunk` items of [0, n): on the pool when there
// are two chunks or more, else on the calling thread (no size threshold: the cut is fixed).
template <class F>
void for_each_fixed_chunk(size_t n, size_t chunk, F&& f) {
    size_t count = (n + chunk - 1) / chunk;
    auto one = [&](size_t k) { f(k, k * chunk, std::min(n, (k + 1) * chunk)); };
    if (count > 1) parallel_each(count, one);
    else if (count == 1) one(0);
}

// f(begin, end) over `pieces` fixed pieces of work whose size the caller chose: one task
// each on the pool when `pool` and there are two or more, else on the calling thread.
template <class F>
void run_pieces(size_t pieces, bool pool, F&& f) {
    if (pool && pieces > 1) parallel_for(pieces, 1, f);
    else if (pieces) f(size_t(0), pieces);
}

// Fixed pieces of [0, n) for work whose result does not depend on the cut (counts, exact
// extremes, selections, stable sorts), each piece with state of its own (a counter table,
// a region of a buffer) that the caller sizes from the count: one piece on the calling
// thread below the cost class's threshold, else pieces of at least `least` items (by
// default PIECE_LEAST), at most PIECES_MOST of them.
inline constexpr size_t PIECES_MOST = 64;
inline constexpr size_t PIECE_LEAST = 65536;
struct Pieces {
    size_t n = 0, size = 0, count = 1;
    // [0, n) as one piece.
    static Pieces whole(size_t n) { return {n, n, 1}; }
    // f(i, begin, end) for every piece i: on the pool when there are two or more.
    template <class F>
    void run(F&& f) const {
        if (count == 1) return f(size_t(0), size_t(0), n);
        parallel_each(count, [&](size_t i) { f(i, i * size, std::min(n, (i + 1) * size)); });
    }
};
constexpr Pieces split_pieces(size_t n, Cost cost = Cost::Cheap, size_t least = PIECE_LEAST) {
    if (!goes_parallel(n, cost)) return {n, n, 1};
    size_t size = std::max<size_t>({least, (n + PIECES_MOST - 1) / PIECES_MOST, 1});
    return {n, size, (n + size - 1) / size};
}

// Work whose result does not depend on the cut (extremes, flags): each piece of
// split_pieces(n) folded alone from `init` by piece(init, begin, end), and the pieces'
// results joined in order by join(so_far, next), starting from `init`.
template <class T, class Piece, class Join>
T fold_pieces(size_t n, const T& init, Piece&& piece, Join&& join) {
    const Pieces pieces = split_pieces(n);
    std::vector<T> part(pieces.count, init);
    pieces.run([&](size_t i, size_t b, size_t e) { part[i] = piece(init, b, e); });
    T all = init;
    for (const T& p : part) all = join(all, p);
    return all;
}

// The policy: f(begin, end) over [0, n) on the calling thread below the cost class's
// threshold, else on the pool.
template <class F>
void split_range(size_t n, Cost cost, F&& f) {
    if (n == 0) return;
    if (goes_parallel(n, cost)) parallel_for(n, parallel_grain(n, cost), f);
    else f(size_t(0), n);
}

// f(i) for every i in [0, n), each writing its own outputs: split as split_range does.
template <class F>
void split_each(size_t n, F&& f) {
    split_range(n, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) f(i);
    });
}

// f(begin, end) over `count` lanes of `len` elements each: on the pool when the elements
// together reach the cost class's threshold (or `always`) and there are two lanes or more,
// in pieces of about 16384 elements.
template <class F>
void split_lanes(size_t count, size_t len, Cost cost, F&& f, bool always = false) {
    if (count == 0) return;
    bool pool = count > 1 && (always || goes_parallel(count * std::max<size_t>(len, 1), cost));
    if (pool) parallel_for(count, std::max<size_t>(1, 16384 / (len + 1)), f);
    else f(size_t(0), count);
}

// A fixed grid of pieces over a (rows × cols) result whose every cell costs `depth` units of
// `cost`: edges on multiples of `multiple`, at most about GRID_PIECES pieces (enough for the
// pool to balance) but none below the cost class's threshold on average and, where the
// blocks allow, none above GRID_PIECE_MOST units, so that the calling thread checks for
// signals often. Of the grids allowed, the one that a pool of GRID_THREADS finishes first
// when every piece costs as much as the largest (its pieces most even), then the one with
// more pieces, then the squarest pieces. A piece also reads (packs) its rows of the left
// operand and its columns of the right one, which costs more per element for the rows
// (measured on one core, 1000 x 1000 x 1000: 8 pieces of whole rows took 1.2x one call,
// 8 pieces of whole columns 1.7x): rows * depth elements at GRID_READ_ROW_COST units
// each, cols * depth at GRID_READ_COL_COST. The grid depends on the sizes alone, never on the
// number of threads.
inline constexpr size_t GRID_PIECES = 32;
inline constexpr size_t GRID_THREADS = 8;
inline constexpr size_t GRID_READ_ROW_COST = 64;
inline constexpr size_t GRID_READ_COL_COST = 16;
inline constexpr size_t GRID_PIECE_MOST = size_t(1) << 28;
// The model assumes even threads; on a shared or virtual machine one of them often runs at
// a fraction of its speed for a while, and a grid of exactly one piece per thread then ends
// with the others waiting (1000 x 1000 x 1000: 8 pieces took 4.2-8.5 ms, 32 pieces 4.7-6.8
// ms). So a grid with more pieces is taken as long as its modelled finish is within 20%.
inline constexpr double GRID_FINISH_SLACK = 1.2;
struct Grid {
    size_t rows = 0, cols = 0, row_step = 1, col_step = 1, row_pieces = 1, col_pieces = 1;
    size_t count() const { return row_pieces * col_pieces; }
    // f(r0, r1, c0, c1) for every piece: on the pool when there are two or more.
    template <class F>
    void run(F&& f) const {
        auto one = [&](size_t i) {
            size_t r = i / col_pieces, c = i % col_pieces;
            f(r * row_step, std::min(rows, (r + 1) * row_step), c * col_step, std::min(cols, (c + 1) * col_step));
        };
        if (count() > 1) parallel_each(count(), one);
        else if (rows && cols) one(0);
    }
};
inline Grid split_grid(size_t rows, size_t cols, size_t depth, Cost cost, size_t multiple) {
    Grid g{rows, cols, std::max<size_t>(rows, 1), std::max<size_t>(cols, 1), 1, 1};
    double work = double(rows) * double(cols) * double(depth);
    double least = double(parallel_threshold(cost));
    if (work < 2 * least) return g;
    double want = std::min(work / least, std::max(double(GRID_PIECES), std::ceil(work / double(GRID_PIECE_MOST))));
    size_t most = size_t(want);
    size_t row_blocks = (rows + multiple - 1) / multiple, col_blocks = (cols + multiple - 1) / multiple;
    struct Choice {
        double finish, aspect;
        size_t count, row_step, col_step;
    };
    std::vector<Choice> choices;
    // Every distinct cut of each axis into p pieces of whole blocks (steps of ceil(blocks / p)).
    auto step_of = [](size_t blocks, size_t p) { return (blocks + p - 1) / p; };
    for (size_t rp = 1; rp <= std::min(row_blocks, most); ++rp) {
        size_t rs = step_of(row_blocks, rp);
        if (step_of(row_blocks, rs) != rp) continue;
        for (size_t cp = 1; cp <= std::min(col_blocks, most / rp); ++cp) {
            size_t cs = step_of(col_blocks, cp);
            if (step_of(col_blocks, cs) != cp) continue;
            double r = double(std::min(rows, rs * multiple)), c = double(std::min(cols, cs * multiple));
            double largest = r * c * double(depth);
            double cost_of_largest =
                largest + (double(GRID_READ_ROW_COST) * r + double(GRID_READ_COL_COST) * c) * double(depth);
            double finish = double((rp * cp + GRID_THREADS - 1) / GRID_THREADS) * cost_of_largest;
            // Pieces above the most only where the blocks cannot be cut finer.
            if (largest > double(GRID_PIECE_MOST)) finish += work * double(GRID_PIECES) * largest;
            choices.push_back({finish, std::abs(std::log(r / c)), rp * cp, rs * multiple, cs * multiple});
        }
    }
    if (choices.empty()) return g;
    double first = std::min_element(choices.begin(), choices.end(), [](auto& a, auto& b) {
                       return a.finish < b.finish;
                   })->finish;
    // Within GRID_FINISH_SLACK of the first to finish, more pieces (they balance a busy pool
    // better), then the first to finish, then squarer ones.
    auto better = [](const Choice& a, const Choice& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.finish != b.finish) return a.finish < b.finish;
        return a.aspect < b.aspect;
    };
    const Choice* best = nullptr;
    for (const Choice& ch : choices)
        if (ch.finish <= first * GRID_FINISH_SLACK && (!best || better(ch, *best))) best = &ch;
    if (!best || best->count < 2) return g;
    g.row_step = best->row_step;
    g.col_step = best->col_step;
    g.row_pieces = (rows + g.row_step - 1) / g.row_step;
    g.col_pieces = (cols + g.col_step - 1) / g.col_step;
    return g;
}

}  // namespace tvk
