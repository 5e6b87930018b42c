// The interpreter's memory beside the module's: an allocation that fails while freed blocks
// of the module's are kept for reuse has them given back and is tried again, whoever asked
// for it. The interpreter's blocks stay the interpreter's: the wrappers below own none,
// keep none and change no size; every call goes to the allocator they found, as it was
// asked. So a block made through them is freed rightly by that allocator alone, which is
// what happens when a hook installed before them (tracemalloc's, a profiler's) restores
// the allocators it saved and takes them out of the chain.
#include "python/object.h"

#include <mutex>
#include <new>

#include "core/storage.h"

namespace tvk::py {

namespace {

// The allocators ours wrap, as they were found at import. Everything the interpreter
// allocates comes from them, whoever asks (our lists and texts, and the program's own
// objects): small objects from its arenas, larger ones from its raw domain.
PyMemAllocatorEx g_raw;
PyObjectArenaAllocator g_arena;
std::new_handler g_next_new_handler = nullptr;

// A refused allocation is tried once more after the kept blocks went back, if any did.
// The interpreter may hold locks of its own here, so the store's lock is waited for only
// briefly (a fork may hold it while it waits for those).
template <class Make>
void* retried(Make&& make) {
    return retry_after_release(make, LockWait::Briefly);
}

void* raw_malloc(void*, size_t n) {
    return retried([&] { return g_raw.malloc(g_raw.ctx, n); });
}
void* raw_calloc(void*, size_t count, size_t size) {
    return retried([&] { return g_raw.calloc(g_raw.ctx, count, size); });
}
void* raw_realloc(void*, void* p, size_t n) {  // a refused reallocation leaves p as it was
    return retried([&] { return g_raw.realloc(g_raw.ctx, p, n); });
}
void raw_free(void*, void* p) { g_raw.free(g_raw.ctx, p); }

void* arena_alloc(void*, size_t n) {
    return retried([&] { return g_arena.alloc(g_arena.ctx, n); });
}
void arena_free(void*, void* p, size_t n) { g_arena.free(g_arena.ctx, p, n); }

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
        PyMemAllocatorEx raw{g_raw.ctx, raw_malloc, raw_calloc, raw_realloc, raw_free};
        PyMem_SetAllocator(PYMEM_DOMAIN_RAW, &raw);
        PyObject_GetArenaAllocator(&g_arena);
        PyObjectArenaAllocator arena{g_arena.ctx, arena_alloc, arena_free};
        PyObject_SetArenaAllocator(&arena);
        g_next_new_handler = std::set_new_handler(release_then_retry);
    });
}

}  // namespace tvk::py
