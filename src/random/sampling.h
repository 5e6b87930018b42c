// Where the draws of a sample come from: the calling thread's engine (the module's
// functions), or an object's engine cell (RandomState and Generator), one value straight
// from it or a child seeded from it, an array by the parallel fill from one base draw or
// by drawing every value in row-major order from one engine.
#pragma once
#include <cstdint>
#include <vector>

#include "core/interrupt.h"
#include "random/fill.h"

namespace tvk::random {

// Every value of `rule` drawn in row-major order from the engine that `lend` lends to its
// argument, into a new array of `shape` (0-d for the empty shape), made before the first draw.
// With `checked` (an engine of the call's own, dropped when it ends) a long run checks for
// signals between blocks; a shared engine is left advanced by a whole call or not at all.
template <class Lend, class Rule>
Array draw_in_order(const Shape& shape, Lend&& lend, const Rule& rule, bool checked = false) {
    sample_count(shape);
    Array a = Array::uninitialized(shape);
    double* out = a.origin();
    const size_t n = a.size();
    lend([&](RandomEngine& e) {
        in_checked_blocks(n, [&](size_t b, size_t end) {
            for (size_t i = b; i < end; ++i) out[i] = rule(e);
        }, checked && n > DRAWS_PER_CHECK ? current_interrupt_check() : nullptr, DRAWS_PER_CHECK);
    });
    return a;
}

// The calling thread's engine, to draw_in_order.
inline auto thread_engine = [](auto&& f) { return with_thread_engine(f); };
// A cell's engine under its lock, to draw_in_order.
inline auto cell_engine(EngineCell& cell) {
    return [&cell](auto&& f) { return cell.with(f); };
}

// One value from the thread's engine, or one base draw from it and the parallel fill.
template <class Rule>
Array sample_thread(const Shape& shape, const Rule& rule) {
    if (shape.empty()) return Array::scalar(with_thread_engine([&](RandomEngine& e) { return rule(e); }));
    sample_count(shape);
    uint64_t base = with_thread_engine([](RandomEngine& e) { return e.draw_u64(); });
    return fill_samples_parallel(shape, base, rule);
}

// An array from a cell: one base draw under the lock, the fill without it.
template <class Rule>
Array fill_from_cell(EngineCell& cell, const Shape& shape, const Rule& rule) {
    sample_count(shape);
    uint64_t base = cell.with([](RandomEngine& e) { return e.draw_u64(); });
    return fill_samples_parallel(shape, base, rule);
}

// A single value straight from the cell's engine, or the fill.
template <class Rule>
Array sample_direct(EngineCell& cell, const Shape& shape, const Rule& rule) {
    if (shape.empty()) return Array::scalar(cell.with([&](RandomEngine& e) { return rule(e); }));
    return fill_from_cell(cell, shape, rule);
}

// A single value from a child engine of the cell, or the fill.
template <class Rule>
Array sample_child(EngineCell& cell, const Shape& shape, const Rule& rule) {
    if (shape.empty()) {
        RandomEngine child = spawn_child_engine(cell);
        return Array::scalar(rule(child));
    }
    return fill_from_cell(cell, shape, rule);
}

// Every value from one child engine of the cell, in row-major order.
template <class Rule>
Array sample_sequential(EngineCell& cell, const Shape& shape, const Rule& rule) {
    auto child = [&cell](auto&& f) {
        RandomEngine e = spawn_child_engine(cell);
        f(e);
    };
    return draw_in_order(shape, child, rule, /*checked=*/true);
}

// The integers [lo, hi); ValueError "low > high (or equal if exclusive) in uniform
// distribution" unless lo < hi.
IntRange checked_range(int64_t lo, int64_t hi);

// 0 .. n-1 permuted by one pass of exchanges from the top: applying it moves whole
// elements, with the same draws and the same order as the pass over the values themselves.
std::vector<size_t> permuted_positions(RandomEngine& e, size_t n);

// k values of `population` (not empty), drawn with replacement, or without it (k <= its size)
// as the first k of one permutation.
Array choose(RandomEngine& e, const std::vector<double>& population, uint64_t k, bool replace);

// 0 .. n-1 as floats, permuted.
Array permuted_count(RandomEngine& e, uint64_t n);

}  // namespace tvk::random
