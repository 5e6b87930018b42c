// What the process may use, as its CPU affinity and its control groups (unified or
// per-controller hierarchies, the group and every parent) set it. SIZE_MAX: no limit.
#pragma once
#include <cstddef>

namespace tvk {

// CPUs the process may run on.
size_t affinity_cpus();
// CPUs the container's CPU quota pays for, rounded up.
size_t quota_cpus();
// Tasks (threads and processes) the container may still start.
size_t task_headroom();
// Bytes of memory the container may use.
size_t memory_limit();

}  // namespace tvk
