// Where the draws of a sample come from: the calling thread's engine (the module's
// functions), or an object's engine cell (RandomState and Generator), one value straight
// from it or a child seeded from it, an array by the parallel fill from one base draw or
// by drawing every value in row-major order from one engine.
//
// A shared engine (the thread's, a cell's) moves by whole calls: a call that a signal ends
// leaves it as it was, one that ends advances it by all its draws. Long work never holds a
// cell's lock or the thread's engine while it checks for signals: a handler run by the check
// may draw from the same engine.
#pragma once
#include <cstdint>

#include "core/interrupt.h"
#include "random/fill.h"

namespace tvk::random {

// The calling thread's engine and its count of changes, lent to f for one short step (no
// check inside).
inline auto thread_engine = [](auto&& f) { return with_thread_shared(f); };
// A cell's the same way, under its lock.
inline auto cell_engine(EngineCell& cell) {
    return [&cell](auto&& f) { return cell.with_shared(f); };
}

// Runs draw(engine), a call's draws in order from the shared engine that `lend` lends, as one
// step of that engine's stream. The draws come from a copy, stored back when they end, so a
// signal between them leaves the engine as it was. Should another call have drawn from it
// meanwhile (a signal handler, another thread), the copy is dropped and the draws are made
// again after that call's, the same way: no value is drawn twice. A call overtaken again
// competes with steady draws; its last pass is made from the engine itself under its lock
// and without checks (as a call that cannot be interrupted), so that it ends.
template <class Lend, class Draw>
void draw_as_one_step(Lend&& lend, Draw&& draw) {
    for (int pass = 0; pass < 2; ++pass) {
        const SharedEngine start = lend([](SharedEngine& s) { return s; });
        RandomEngine copy = start.engine;
        draw(copy);
        bool stored = lend([&](SharedEngine& s) {
            if (s.changes != start.changes) return false;
            s.engine = copy;
            ++s.changes;
            return true;
        });
        if (stored) return;
    }
    InterruptScope unchecked(nullptr);
    lend([&](SharedEngine& s) {
        ChangeCounted counted{s};
        draw(s.engine);
    });
}

// f(d) for one 64-bit draw d of the shared engine that `lend` lends, which seeds the rest of
// the call (a child engine, a parallel fill). A call that a signal ends gives the draw back,
// unless anything changed the engine after it (another call's draws stay where they are, and
// a reseed stays).
template <class Lend, class F>
decltype(auto) with_seed_draw(Lend&& lend, F&& f) {
    RandomEngine before;
    uint64_t drawn;  // the count of changes once the draw is made
    uint64_t d = lend([&](SharedEngine& s) {
        before = s.engine;
        uint64_t x = s.engine.draw_u64();
        drawn = ++s.changes;
        return x;
    });
    try {
        return f(d);
    } catch (const Interrupted&) {
        try {
            lend([&](SharedEngine& s) {
                if (s.changes != drawn) return;
                s.engine = before;
                ++s.changes;
            });
        } catch (...) {
            // a cell poisoned meanwhile keeps the draw; its next call reports the poison
        }
        throw;
    }
}

// out[0 .. n) = rule(e) in order, in blocks with a check for signals between them.
template <class Rule>
void draw_values(RandomEngine& e, double* out, size_t n, const Rule& rule) {
    in_checked_blocks(n, [&](size_t b, size_t end) {
        for (size_t i = b; i < end; ++i) out[i] = rule(e);
    }, DRAWS_PER_CHECK);
}

// Every value of `rule` drawn in row-major order from the shared engine that `lend` lends,
// into a new array of `shape` (0-d for the empty shape), made before the first draw.
template <class Lend, class Rule>
Array draw_in_order(const Shape& shape, Lend&& lend, const Rule& rule) {
    sample_count(shape);
    Array a = Array::uninitialized(shape);
    draw_as_one_step(lend, [&](RandomEngine& e) { draw_values(e, a.origin(), a.size(), rule); });
    return a;
}

// One value from the thread's engine, or one base draw from it and the parallel fill.
template <class Rule>
Array sample_thread(const Shape& shape, const Rule& rule) {
    if (shape.empty()) return Array::scalar(with_thread_engine([&](RandomEngine& e) { return rule(e); }));
    sample_count(shape);
    return with_seed_draw(thread_engine, [&](uint64_t base) { return fill_samples_parallel(shape, base, rule); });
}

// An array from a cell: one base draw under the lock, the fill without it.
template <class Rule>
Array fill_from_cell(EngineCell& cell, const Shape& shape, const Rule& rule) {
    sample_count(shape);
    return with_seed_draw(cell_engine(cell), [&](uint64_t base) { return fill_samples_parallel(shape, base, rule); });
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

// f(child) for a child engine seeded from one draw of the cell (given back when a signal
// ends the call).
template <class F>
decltype(auto) with_child_engine(EngineCell& cell, F&& f) {
    return with_seed_draw(cell_engine(cell), [&](uint64_t d) {
        RandomEngine child = seed_engine(d);
        return f(child);
    });
}

// Every value from one child engine of the cell, in row-major order.
template <class Rule>
Array sample_sequential(EngineCell& cell, const Shape& shape, const Rule& rule) {
    sample_count(shape);
    Array a = Array::uninitialized(shape);
    with_child_engine(cell, [&](RandomEngine& child) { draw_values(child, a.origin(), a.size(), rule); });
    return a;
}

// The integers [lo, hi); ValueError "low > high (or equal if exclusive) in uniform
// distribution" unless lo < hi.
IntRange checked_range(int64_t lo, int64_t hi);

// k values of a population of n >= 1 (the call's own copy, which the draws may permute),
// drawn with replacement, or without it (k <= n) as the first k of one permutation of it all.
Array choose(RandomEngine& e, double* population, size_t n, uint64_t k, bool replace);

// 0 .. n-1 as floats, permuted.
Array permuted_count(RandomEngine& e, uint64_t n);

// One pass of exchanges over the elements of row-major arrays of the call's own, in place:
// both parts of a complex array move together (`im` null for a real one).
void permute_elements(RandomEngine& e, Array& re, Array* im);

// The same pass over the elements of a one-dimensional array, in place: the exchanges run on
// a copy and answer signals (the array is then as it was), then the copy is written back
// whole.
void shuffle_in_place(RandomEngine& e, Array& re, Array* im);

}  // namespace tvk::random
