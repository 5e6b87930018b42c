// Stable sorts of one run of values, of keys or of (key, position) pairs. The order of
// values is ascending by a < b with every NaN after every number; equal elements (-0.0
// and 0.0 included) and NaNs keep their order, so the order is a strict weak one and
// every stable sort gives the same result. Long runs go to the pool; the result is the same.
#pragma once
#include <cstdint>

#include "core/float_key.h"
#include "core/lanes.h"

namespace tvk {

inline bool sorts_before(double a, double b) { return a < b || (b != b && a == a); }

// Reusable temporary memory of one thread's lane sorts.
struct SortScratch {
    struct Pair {  // a position and the order key of its value
        uint64_t key;
        uint64_t pos;
    };
    struct [[gnu::packed]] Pair32 {  // the same in twelve bytes, where 32 bits number the values
        uint64_t key;
        uint32_t pos;
    };
    ScratchBuffer<double> values_tmp;
    ScratchBuffer<Pair> pairs, pairs_tmp;
    ScratchBuffer<Pair32> pairs32;
};

// Sorts v[0 .. n) in place, stably.
void sort_lane(double* v, size_t n, SortScratch& scratch);
// Replaces v[0 .. n) by the positions (0 .. n-1, as doubles) that sort it stably.
void argsort_lane(double* v, size_t n, SortScratch& scratch);

// Sorts keys ascending / pairs stably by key, in place. A value's key in the order above
// is value_key.
void sort_keys(uint64_t* v, size_t n);
// Sorts keys ascending and drops repeats, in place; returns the number kept.
size_t sort_and_dedupe(uint64_t* k, size_t n);
void sort_pairs(SortScratch::Pair* v, size_t n, SortScratch& scratch);

}  // namespace tvk
