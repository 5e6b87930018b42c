// The worker pool (oneTBB). Exceptions thrown on a worker reach the caller.
#pragma once
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>

namespace tvk {

// Runs f(begin, end) over [0, n) on the pool in pieces of at least `grain` items.
template <class F>
void parallel_for(size_t n, size_t grain, F&& f) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain ? grain : 1),
                      [&](const tbb::blocked_range<size_t>& r) { f(r.begin(), r.end()); });
}

// Runs f(i) for every i in [0, n), one task each (lanes, blocks).
template <class F>
void parallel_each(size_t n, F&& f) {
    tbb::parallel_for(size_t(0), n, [&](size_t i) { f(i); });
}

}  // namespace tvk
