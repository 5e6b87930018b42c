// Where the products and norms send their work (until the shared policy helper exists).
#pragma once
#include <cstddef>

#include "lib/record.h"

namespace tvk::linalg {

enum class Cost { Streaming };

// Streaming sums (a multiply and an add per element read) go to the pool from
// PARALLEL_THRESHOLD elements.
inline bool run_on_pool(size_t work, Cost) { return work >= PARALLEL_THRESHOLD; }

}  // namespace tvk::linalg
