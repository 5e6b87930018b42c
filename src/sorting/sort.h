// Sorting along an axis. The order is ascending by a < b with every NaN after every
// number; equal elements (-0.0 and 0.0 included) and NaNs keep their order, so the
// order is a strict weak one and every stable sort gives the same result.
#pragma once
#include <cstdint>
#include <vector>

#include "core/array.h"
#include "core/lanes.h"

namespace tvk {

inline bool sorts_before(double a, double b) { return a < b || (b != b && a == a); }

// Reusable temporary memory of one thread's lane sorts.
struct SortScratch {
    struct Pair {  // a position and the order key of its value
        uint64_t key;
        uint64_t pos;
    };
    ScratchBuffer<double> values_tmp;
    ScratchBuffer<Pair> pairs, pairs_tmp;
};

// Sorts v[0 .. n) in place, stably.
void sort_lane(double* v, size_t n, SortScratch& scratch);
// Replaces v[0 .. n) by the positions (0 .. n-1, as doubles) that sort it stably.
void argsort_lane(double* v, size_t n, SortScratch& scratch);

// The key whose unsigned order is the sort order above: both zeros alike, NaN last.
uint64_t sort_key(double x);
// Sorts keys ascending / pairs stably by key, in place (long runs on the pool; the
// result is the same).
void sort_keys(uint64_t* v, size_t n);
void sort_pairs(SortScratch::Pair* v, size_t n, SortScratch& scratch);

// Sorted values / sorting positions of the real part along an axis (negative counts
// from the end; ValueError "Axis out of bounds" outside), as a new row-major array.
Array array_sort(const Array& data, int64_t axis);
Array array_argsort(const Array& data, int64_t axis);

}  // namespace tvk
