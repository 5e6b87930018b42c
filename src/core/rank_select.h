// Exact selection of ranks among doubles without sorting them: the values that an
// ascending stable sort would put at two neighbouring places, for the order statistics
// and for partitions. Large inputs are split into pieces on the pool (the result does not
// depend on the split), so a call that answers signals ends between two of them.
#pragma once
#include <cstddef>

namespace tvk {

// The values that an ascending stable sort of v[0 .. n) would put at positions `lo`
// and `hi` (lo <= hi < n, hi == lo or lo + 1), found in O(n) without changing v. Equal
// values are interchangeable except the two zeros, whose signs are taken from the input
// order as the stable sort would keep them. Any NaN in v makes both results NaN.
struct RankValues {
    double lo, hi;
};
RankValues select_ranks(const double* v, size_t n, size_t lo, size_t hi);

}  // namespace tvk
