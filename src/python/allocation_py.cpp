// The interpreter's memory beside the module's: an allocation that fails while freed blocks
// are kept for reuse has the kept blocks given back and is tried again, whoever asked for it;
// and the interpreter's arenas and its largest raw blocks are kept when freed, as the
// module's own blocks are, so that a list made anew at each call faults nothing in.
#include "python/object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "core/fork_safe_mutex.h"
#include "core/storage.h"

namespace tvk::py {

namespace {

// The interpreter's own allocators, which ours wrap. Everything the interpreter allocates
// comes from them, whoever asks (our lists and texts, and the program's own objects): small
// objects from its arenas, larger ones from its raw domain.
PyMemAllocatorEx g_raw;
PyObjectArenaAllocator g_arena;
std::new_handler g_next_new_handler = nullptr;

// Raw blocks of 4 MiB and more are the store's blocks (mappings of 2 MiB huge pages, kept
// when freed, as arrays of that size are): the C library maps a block past 32 MiB afresh
// each time and unmaps it when freed, and gives the top of its heap back where smaller ones
// freed together pass its threshold, so that the items of a list of four million or more,
// made anew at each call, were faulted in at every call. Such a block is told from the C
// library's by its address, 2 MiB-aligned (the C library's mapped blocks start 16 bytes into
// a page), and confirmed in a table of those given out; past the table's room, blocks come
// from the C library as before.
constexpr size_t RAW_KEPT_FROM = Storage::huge_threshold_bytes;
constexpr size_t RAW_KEPT_MOST = 64;

class RawBlocks {
    ForkSafeMutex mutex_;  // a leaf: no block is made or freed while it is held
    Storage blocks_[RAW_KEPT_MOST];

public:
    static RawBlocks& instance() {
        static RawBlocks* table = new RawBlocks();  // freed blocks arrive until the process ends
        return *table;
    }

    static bool may_be_ours(const void* p) { return (reinterpret_cast<uintptr_t>(p) & ((size_t(2) << 20) - 1)) == 0; }

    // A block of n bytes (all zero if asked), null where the table is full or the system
    // refuses it (the store has given its kept blocks back and tried again).
    void* make(size_t n, bool zero) {
        Storage block;
        try {
            block = Storage::of<std::byte>(n);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // Cleared here, on the calling thread: the interpreter may allocate in the middle of
        // a call of ours, whose pieces on the pool may end at a check for signals.
        if (zero) std::memset(block.items<std::byte>(), 0, n);
        void* p = block.items<std::byte>();
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        for (Storage& slot : blocks_)
            if (slot.bytes() == 0) {
                slot = std::move(block);
                return p;
            }
        return nullptr;  // the block goes back to the store
    }

    // The length of the block at p, 0 where p is not one of them.
    size_t bytes_of(const void* p) {
        if (!may_be_ours(p)) return 0;
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        Storage* slot = find(p);
        return slot ? slot->bytes() : 0;
    }

    // The block at p taken out of the table, empty where p is not one of them.
    Storage take(const void* p) {
        Storage block;
        if (!may_be_ours(p)) return block;
        std::lock_guard<ForkSafeMutex> hold(mutex_);
        if (Storage* slot = find(p)) block = std::move(*slot);
        return block;
    }

private:
    Storage* find(const void* p) {
        for (Storage& slot : blocks_)
            if (slot.bytes() != 0 && slot.items<std::byte>() == p) return &slot;
        return nullptr;
    }
};

void* raw_malloc(void*, size_t n) {
    if (n >= RAW_KEPT_FROM)
        if (void* p = RawBlocks::instance().make(n, false)) return p;
    return retry_after_release([&] { return g_raw.malloc(g_raw.ctx, n); }, LockWait::Briefly);
}
void* raw_calloc(void*, size_t count, size_t size) {
    if (size != 0 && count <= SIZE_MAX / size && count * size >= RAW_KEPT_FROM)
        if (void* p = RawBlocks::instance().make(count * size, true)) return p;
    return retry_after_release([&] { return g_raw.calloc(g_raw.ctx, count, size); }, LockWait::Briefly);
}
void raw_free(void*, void* p) {
    if (Storage block = RawBlocks::instance().take(p); block.bytes() == 0) g_raw.free(g_raw.ctx, p);
}
void* raw_realloc(void*, void* p, size_t n) {  // a refused reallocation leaves p as it was
    const size_t ours = RawBlocks::instance().bytes_of(p);
    if (ours == 0) return retry_after_release([&] { return g_raw.realloc(g_raw.ctx, p, n); }, LockWait::Briefly);
    void* moved = raw_malloc(nullptr, std::max<size_t>(n, 1));
    if (moved) {
        std::memcpy(moved, p, std::min(n, ours));
        raw_free(nullptr, p);
    }
    return moved;
}
// Arenas (where the interpreter keeps its small objects: the floats of a list) are kept
// when freed, as the module's own blocks are, and taken again before new ones are mapped.
void* arena_alloc(void*, size_t n) {
    if (void* kept = take_arena(n)) return kept;
    return retry_after_release([&] { return g_arena.alloc(g_arena.ctx, n); }, LockWait::Briefly);
}
void arena_free(void*, void* p, size_t n) { keep_arena(p, n); }
void arena_release(void* p, size_t n) { g_arena.free(g_arena.ctx, p, n); }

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
        set_arena_release(arena_release);
        PyObjectArenaAllocator arena{g_arena.ctx, arena_alloc, arena_free};
        PyObject_SetArenaAllocator(&arena);
        g_next_new_handler = std::set_new_handler(release_then_retry);
    });
}

}  // namespace tvk::py
