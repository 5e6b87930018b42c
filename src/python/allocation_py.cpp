// Allocations that fail while freed blocks are kept for reuse: the kept blocks go back to
// the system and the allocation is tried again, whoever asked for it.
#include "python/object.h"

#include <mutex>
#include <new>

#include "core/storage.h"

namespace tvk::py {

namespace {

// The interpreter's own allocators, which ours wrap. Everything the interpreter allocates
// comes from them, whoever asks (our lists and texts, and the program's own objects): small
// objects from its arenas, larger ones from its raw domain.
PyMemAllocatorEx g_raw;
PyObjectArenaAllocator g_arena;
std::new_handler g_next_new_handler = nullptr;

void* raw_malloc(void*, size_t n) {
    return retry_after_release([&] { return g_raw.malloc(g_raw.ctx, n); }, LockWait::Briefly);
}
void* raw_calloc(void*, size_t count, size_t size) {
    return retry_after_release([&] { return g_raw.calloc(g_raw.ctx, count, size); }, LockWait::Briefly);
}
void* raw_realloc(void*, void* p, size_t n) {  // a refused reallocation leaves p as it was
    return retry_after_release([&] { return g_raw.realloc(g_raw.ctx, p, n); }, LockWait::Briefly);
}
void* arena_alloc(void*, size_t n) {
    return retry_after_release([&] { return g_arena.alloc(g_arena.ctx, n); }, LockWait::Briefly);
}

// operator new's: the module's own containers and texts.
void release_then_retry() {
    if (release_kept_storage(LockWait::Briefly) > 0) return;  // operator new tries again
    if (g_next_new_handler) return g_next_new_handler();
    throw std::bad_alloc();
}

}  // namespace

void install_allocation_retry() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each wrapper keeps the context of the allocator it wraps, so that a thread that
        // reads the table while it is replaced pairs either function with a fitting one.
        PyMem_GetAllocator(PYMEM_DOMAIN_RAW, &g_raw);
        PyMemAllocatorEx raw{g_raw.ctx, raw_malloc, raw_calloc, raw_realloc, g_raw.free};
        PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
        PyObject_GetArenaAllocator(&g_arena);
        PyObjectArenaAllocator arena{g_arena.ctx, arena_alloc, g_arena.free};
        PyObject_SetArenaAllocator(&arena);
        g_next_new_handler = std::set_new_handler(release_then_retry);
    });
}

}  // namespace tvk::py
