// What the process may use, as its CPU affinity and its control groups (unified or
// per-controller hierarchies, the group and every parent) set it. SIZE_MAX: no limit.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tvk {

// CPUs the process may run on.
size_t affinity_cpus();
// CPUs the container's CPU quota pays for, rounded up.
size_t quota_cpus();
// Tasks (threads and processes) the container may still start.
size_t task_headroom();
// Bytes of memory the container may use.
size_t memory_limit();
// A limit in bytes (SIZE_MAX: none) and what counts against it now.
struct MemoryBound {
    size_t limit = SIZE_MAX, used = 0;
};
// The process's address-space limit and the address space it has mapped.
MemoryBound address_space_bound();
// The container's memory limit and the container's use, in the group whose limit leaves the
// least room.
MemoryBound container_memory_bound();

}  // namespace tvk
