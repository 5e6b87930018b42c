#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/array.h"
#include "core/pool.h"
#include "core/storage.h"

using tvk::Storage;

TEST(Storage, SmallBlocksAre64ByteAlignedAndLargeOnes2MiB) {
    for (size_t n : {size_t(1), size_t(7), size_t(1000)}) {
        Storage s = Storage::uninitialized(n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data()) % 64, 0u);
    }
    Storage big = Storage::zeroed((size_t(4) << 20) / sizeof(double) + 3);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big.data()) % (size_t(2) << 20), 0u);
    for (size_t i = 0; i < big.size(); i += 4096) ASSERT_EQ(big.data()[i], 0.0);
    EXPECT_EQ(big.data()[big.size() - 1], 0.0);
}

TEST(Storage, EmptyAndImpossibleRequests) {
    EXPECT_EQ(Storage::uninitialized(0).data(), nullptr);
    EXPECT_THROW(Storage::uninitialized(SIZE_MAX / 4), std::bad_alloc);
}

TEST(Storage, MovesTransferOwnership) {
    Storage a = Storage::zeroed(10);
    double* p = a.data();
    Storage b = std::move(a);
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(a.data(), nullptr);
}

// A held element travels with its Storage through moves and move-assignments (also into
// a growing vector of arrays); a borrowed window is left to its owner.
TEST(Storage, HeldElementsMoveAndWindowsAreNeverFreed) {
    Storage a = Storage::holding(2.5);
    Storage b = std::move(a);
    EXPECT_EQ(a.data(), nullptr);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b.data()[0], 2.5);
    b.data()[0] = 3.5;
    Storage c = Storage::zeroed(4);
    c = std::move(b);
    EXPECT_EQ(c.data()[0], 3.5);

    std::vector<tvk::Array> arrays;
    for (int i = 0; i < 100; ++i) arrays.push_back(tvk::Array::scalar(double(i)));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(*arrays[size_t(i)].origin(), double(i));

    double owned[2] = {1.0, 2.0};
    {
        Storage w = Storage::borrowed(owned, 2);
        Storage moved = std::move(w);
        EXPECT_EQ(moved.data(), owned);
        moved.data()[1] = 4.0;
    }
    EXPECT_EQ(owned[1], 4.0);
}

namespace {
constexpr size_t kMiB = size_t(1) << 20;
size_t doubles(size_t mib) { return mib * kMiB / sizeof(double); }
// The address space in mappings advised for huge pages: in this process, the large
// blocks of storage and nothing else (a sanitizer's own mappings stay out of it).
size_t huge_advised_bytes() {
    std::ifstream smaps("/proc/self/smaps");
    size_t total = 0, length = 0;
    for (std::string line; std::getline(smaps, line);) {
        size_t lo, hi;
        if (std::sscanf(line.c_str(), "%zx-%zx ", &lo, &hi) == 2) length = hi - lo;  // a mapping's first line
        else if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) total += length;
    }
    return total;
}
}  // namespace

// Each test starts with no kept blocks, whatever ran before it.
TEST(StorageReuse, FreedLargeBlocksServeLaterRequestsOfAFittingSize) {
    tvk::release_kept_storage();
    double* p;
    {
        Storage a = Storage::uninitialized(doubles(8));
        p = a.data();
    }
    Storage b = Storage::uninitialized(doubles(7));  // same 8 MiB mapping
    EXPECT_EQ(b.data(), p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % (2 * kMiB), 0u);
    // A block much larger than the request is not handed out for it.
    double* big_ptr;
    {
        Storage big = Storage::uninitialized(doubles(64));
        big_ptr = big.data();
    }
    Storage small = Storage::uninitialized(doubles(5));
    EXPECT_NE(small.data(), big_ptr);
}

TEST(StorageReuse, ZeroedRequestsNeverShowEarlierBytes) {
    tvk::release_kept_storage();
    for (size_t mib : {size_t(6), size_t(10), size_t(40)}) {
        tvk::release_kept_storage();
        double* p;
        {
            Storage a = Storage::uninitialized(doubles(mib));
            std::fill(a.data(), a.data() + a.size(), 7.0);
            p = a.data();
        }
        Storage z = Storage::zeroed(doubles(mib) - 3);
        EXPECT_EQ(z.data(), p);
        for (size_t i = 0; i < z.size(); ++i) ASSERT_EQ(z.data()[i], 0.0) << i;
    }
}

TEST(StorageReuse, TheKeptBlocksStayWithinTheirBound) {
    tvk::release_kept_storage();
    std::vector<Storage> live;
    for (int i = 0; i < 40; ++i) live.push_back(Storage::uninitialized(doubles(4 + i % 5)));
    live.clear();
    tvk::StorageCacheState s = tvk::storage_cache_state();
    EXPECT_LE(s.blocks, s.max_blocks);
    EXPECT_LE(s.bytes, s.max_bytes);
    EXPECT_GT(s.blocks, 0u);
    EXPECT_LE(s.max_bytes, size_t(1) << 30);
}

// A kept block handed to a request up to half its size goes back whole when freed, so
// every byte mapped is either in use, kept or given back, whatever the order of sizes.
// The blocks are never written: the address space they take costs no memory.
TEST(StorageReuse, TakenBlocksComeBackWholeWhateverTheSizes) {
    tvk::release_kept_storage();
    { Storage a = Storage::uninitialized(doubles(8)); }
    { Storage b = Storage::uninitialized(doubles(5) - 1); }  // in the 8 MiB block
    EXPECT_EQ(tvk::storage_cache_state().bytes, 8 * kMiB);

    tvk::release_kept_storage();
    const size_t before = huge_advised_bytes();
    if (Storage probe = Storage::uninitialized(doubles(4)); huge_advised_bytes() == before)
        GTEST_SKIP() << "this kernel does not show the huge-page advice";
    tvk::release_kept_storage();
    const size_t max_kept = tvk::storage_cache_state().max_bytes;
    std::mt19937_64 rng(44);
    std::vector<Storage> live;
    live.reserve(4);
    for (int step = 0; step < 1000; ++step) {
        Storage s = Storage::uninitialized(doubles(4 + rng() % 61) - rng() % 100000);
        if (live.size() < 4 && rng() % 3 == 0) live.push_back(std::move(s));
        else if (!live.empty() && rng() % 3 == 0) live.erase(live.begin() + long(rng() % live.size()));
        s = Storage();
        // A live block is at most twice its request, rounded up to 2 MiB.
        size_t live_bound = 0;
        for (const Storage& l : live) live_bound += 2 * (l.bytes() + 2 * kMiB);
        tvk::StorageCacheState kept = tvk::storage_cache_state();
        ASSERT_LE(kept.bytes, max_kept);
        ASSERT_LE(huge_advised_bytes(), before + kept.bytes + live_bound) << step;
    }
    live.clear();
    tvk::release_kept_storage();
    EXPECT_EQ(huge_advised_bytes(), before);
}

// ---- giving kept blocks back after a rest ------------------------------------------------
namespace {
using namespace std::chrono_literals;

// Waits up to `limit` for the store to hold nothing; how long it took.
std::chrono::milliseconds until_empty(std::chrono::milliseconds limit) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        tvk::StorageCacheState s = tvk::storage_cache_state();
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (s.blocks + s.heap_blocks == 0 || spent > limit) return spent;
        std::this_thread::sleep_for(5ms);
    }
}

// Runs `body` in a forked child, which must end with status 0 within a minute.
template <class F>
void in_child(F body) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(body());
    int status = 0;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child hung";
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The rest set for a test, and the usual one after it.
struct Rest {
    explicit Rest(std::chrono::milliseconds rest) { tvk::set_storage_rest(rest); }
    ~Rest() { tvk::set_storage_rest(2000ms); }
};
}  // namespace

// A loop that takes and frees blocks of varying sizes more often than the rest keeps them
// (every round finds a kept block for each size); once it stops, mappings and heap blocks
// alike go back within two rests, and none before its rest.
TEST(StorageRest, KeptBlocksServeLoopsAndGoBackAfterARest) {
    Rest rest(200ms);
    tvk::release_kept_storage();
    const size_t sizes[] = {doubles(8), doubles(5), 100000, 300000, doubles(12), 20000};
    std::vector<const double*> first;
    std::mt19937_64 rng(66);
    auto freed = std::chrono::steady_clock::now();
    for (int round = 0; round < 30; ++round) {
        std::vector<size_t> order = {0, 1, 2, 3, 4, 5};
        std::shuffle(order.begin(), order.end(), rng);
        // A round that comes a rest after the last one (a busy machine put the loop aside)
        // may find its blocks given back: it starts the comparison again.
        const bool in_time = std::chrono::steady_clock::now() - freed < 200ms;
        std::vector<Storage> held;
        for (size_t i : order) held.push_back(Storage::uninitialized(sizes[i]));
        std::vector<const double*> now;
        for (const Storage& s : held) now.push_back(s.data());
        std::sort(now.begin(), now.end());
        if (in_time && !first.empty()) ASSERT_EQ(now, first) << round;  // the same blocks, in any order
        first = now;
        freed = std::chrono::steady_clock::now();
        held.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 40));
    }
    tvk::StorageCacheState s = tvk::storage_cache_state();
    if (std::chrono::steady_clock::now() - freed < 200ms) {
        EXPECT_EQ(s.blocks, 3u);
        EXPECT_EQ(s.heap_blocks, 3u);
    }
    EXPECT_TRUE(s.watching);
    EXPECT_LE(until_empty(5000ms), 1500ms);
    EXPECT_GE(std::chrono::steady_clock::now() - freed, 200ms);
    s = tvk::storage_cache_state();
    EXPECT_EQ(s.blocks + s.heap_blocks, 0u);
    EXPECT_EQ(s.bytes + s.heap_bytes, 0u);
}

// A forked child starts with nothing kept and no watcher; it keeps blocks of its own and its
// own watcher gives them back. The parent's store is as it was.
TEST(StorageRest, AForkedChildStartsWithAnEmptyStore) {
    Rest rest(3000ms);
    tvk::release_kept_storage();
    { Storage a = Storage::uninitialized(doubles(8)), b = Storage::uninitialized(200000); }
    tvk::StorageCacheState parent = tvk::storage_cache_state();
    ASSERT_EQ(parent.blocks, 1u);
    ASSERT_EQ(parent.heap_blocks, 1u);
    in_child([] {
        tvk::StorageCacheState s = tvk::storage_cache_state();
        if (s.blocks + s.heap_blocks != 0 || s.bytes + s.heap_bytes != 0 || s.watching) return 1;
        tvk::set_storage_rest(100ms);
        { Storage a = Storage::uninitialized(doubles(6)), b = Storage::uninitialized(150000); }
        s = tvk::storage_cache_state();
        if (s.blocks != 1 || s.heap_blocks != 1 || !s.watching) return 2;
        return until_empty(5000ms) < 5000ms ? 0 : 3;
    });
    tvk::StorageCacheState after = tvk::storage_cache_state();
    EXPECT_EQ(after.blocks, parent.blocks);
    EXPECT_EQ(after.heap_blocks, parent.heap_blocks);
    tvk::release_kept_storage();
}

// Each kept block goes back a rest or two after it was kept, whatever the store does with
// the others: a loop keeps taking two blocks, and a third, never taken, goes back.
TEST(StorageRest, EachKeptBlockGoesBackAfterItsOwnRest) {
    Rest rest(300ms);
    tvk::release_kept_storage();
    { Storage idle = Storage::uninitialized(doubles(32)); }
    const auto until = std::chrono::steady_clock::now() + 10s;
    const double* first[2] = {};
    auto freed = std::chrono::steady_clock::now();
    for (;;) {
        // A round that comes a rest after the last one (a busy machine put the loop aside)
        // may find the loop's blocks given back too: it starts the comparison again.
        const bool in_time = std::chrono::steady_clock::now() - freed < 300ms;
        tvk::StorageCacheState s = tvk::storage_cache_state();
        if (in_time && first[0] && s.bytes == 6 * kMiB) {  // the idle block went, the 5 MiB one stays
            EXPECT_EQ(s.blocks, 1u);
            EXPECT_EQ(s.heap_blocks, 1u);
            break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the idle block stayed";
        {
            Storage mapped = Storage::uninitialized(doubles(5)), heap = Storage::uninitialized(200000);
            if (in_time && first[0]) {
                ASSERT_EQ(mapped.data(), first[0]);
                ASSERT_EQ(heap.data(), first[1]);
            }
            first[0] = mapped.data(), first[1] = heap.data();
            freed = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(until_empty(5000ms), 1500ms);
}

// A request is served from the store exactly when its block is kept when freed, on both
// sides of the smallest size kept (heap blocks) and of the mappings' (4 MiB).
TEST(StorageReuse, ARequestIsServedExactlyWhenItsBlockIsKept) {
    const size_t smallest = Storage::smallest_kept_bytes, huge = Storage::huge_threshold_bytes;
    for (size_t edge : {smallest, huge})
        for (size_t bytes = edge - 96; bytes <= edge + 96; bytes += 8) {
            tvk::release_kept_storage();
            const char* p;
            {
                Storage a = Storage::of<char>(bytes);
                p = a.items<char>();
            }
            tvk::StorageCacheState s = tvk::storage_cache_state();
            const bool kept = s.blocks + s.heap_blocks == 1;
            EXPECT_EQ(kept, bytes >= smallest) << bytes;
            Storage again = Storage::of<char>(bytes);
            if (kept) EXPECT_EQ(again.items<char>(), p) << bytes;
            s = tvk::storage_cache_state();
            EXPECT_EQ(s.blocks + s.heap_blocks, 0u) << bytes;
        }
}

// A process whose blocks stay below 4 MiB starts no thread: its kept blocks go back at the
// first use of the store after their rest. The first kept mapping starts the watcher.
TEST(StorageRest, SmallBlocksStartNoThreadAndGoBackAtTheNextUse) {
    in_child([] {
        tvk::set_storage_rest(100ms);
        for (size_t bytes : {size_t(64) << 10, size_t(300000), Storage::huge_threshold_bytes - 8})
            Storage a = Storage::of<char>(bytes);
        tvk::StorageCacheState s = tvk::storage_cache_state();
        if (s.heap_blocks != 3 || s.watching) return 1;
        std::this_thread::sleep_for(300ms);
        if (tvk::storage_cache_state().heap_blocks != 3) return 2;  // nothing used the store
        { Storage other = Storage::of<char>(100000); }  // the others had rested: they go back
        s = tvk::storage_cache_state();
        if (s.heap_blocks != 1 || s.watching) return 3;
        { Storage mapped = Storage::uninitialized(doubles(4)); }
        if (!tvk::storage_cache_state().watching) return 4;
        return until_empty(5000ms) < 5000ms ? 0 : 5;
    });
}

// Where no thread can be started, kept blocks serve the calls within a rest and go back at
// the first use of the store after it; once starts are allowed again, a later kept mapping
// starts the watcher.
TEST(StorageRest, WithoutAThreadBlocksGoBackAtTheNextUse) {
    in_child([] {
        tvk::refuse_thread_starts_after(0);
        tvk::set_storage_rest(300ms);
        double* p;
        {
            Storage a = Storage::uninitialized(doubles(8));
            p = a.data();
        }
        const auto freed = std::chrono::steady_clock::now();
        tvk::StorageCacheState s = tvk::storage_cache_state();
        if (s.watching || s.blocks != 1) return 1;
        {
            Storage b = Storage::uninitialized(doubles(7));
            // (unless a busy machine put this thread aside for the rest meanwhile)
            if (b.data() != p && std::chrono::steady_clock::now() - freed < 300ms) return 2;
        }
        std::this_thread::sleep_for(500ms);
        if (tvk::storage_cache_state().blocks != 1) return 3;
        { Storage c = Storage::uninitialized(20000); }  // a heap block of a size kept: the store is used
        if (tvk::storage_cache_state().blocks != 0) return 4;
        tvk::refuse_thread_starts_after(SIZE_MAX);
        std::this_thread::sleep_for(1100ms);  // a refused start is not tried again for a second
        { Storage c = Storage::uninitialized(doubles(8)); }
        if (!tvk::storage_cache_state().watching) return 5;
        return until_empty(5000ms) < 5000ms ? 0 : 6;
    });
}

// Under an address-space limit the kept blocks hold at most an eighth of what the process
// could still map were nothing kept, however much is freed.
TEST(StorageReuse, UnderAnAddressSpaceLimitLittleIsKept) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
    in_child([] {
        tvk::release_kept_storage();
        size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const size_t room = size_t(800) << 20;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = pages * size_t(sysconf(_SC_PAGESIZE)) + room;
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 1;
        std::this_thread::sleep_for(150ms);  // the limits are read again at the next keep
        for (int round = 0; round < 3; ++round) {
            std::vector<Storage> live;
            for (int i = 0; i < 12; ++i) live.push_back(Storage::uninitialized(doubles(40)));
            live.clear();
            tvk::StorageCacheState s = tvk::storage_cache_state();
            if (s.bytes + s.heap_bytes > room / 8) return 2;
            if (s.blocks == 0) return 3;  // yet some are kept
        }
        return 0;
    });
}

// ---- the store's thread and the C library's allocator -------------------------------------
namespace {
// The allocator arenas of the C library: one per thread that has allocated or freed a heap
// chunk, up to its limit, each an address-space reservation that lasts as long as the process.
// The bytes of heap chunks in use, mapped ones included.
size_t heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

size_t allocator_arenas() {
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    malloc_info(0, out);
    fclose(out);
    size_t count = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
    std::free(text);
    return count;
}
}  // namespace

// The store's thread gives back mappings and the pages of heap blocks that rested without
// entering the allocator: no arena of its own. The heap blocks themselves go back to the
// C library at the next use of the store. In a fresh child, whose one thread is the caller.
TEST(StorageRest, TheStoresThreadMakesNoAllocatorArena) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's allocator stands in for the C library's, whose arenas and chunks this counts";
#endif
    in_child([] {
        tvk::set_storage_rest(100ms);
        const size_t arenas = allocator_arenas();
        {
            std::vector<Storage> blocks;
            blocks.push_back(Storage::of<std::byte>(Storage::huge_threshold_bytes));  // starts the thread
            for (size_t bytes : {size_t(8) << 10, size_t(200) << 10, size_t(3) << 20})
                blocks.push_back(Storage::of<std::byte>(bytes));
            for (Storage& b : blocks) std::memset(b.items<std::byte>(), 1, b.bytes());
        }
        if (!tvk::storage_cache_state().watching) return 1;
        const size_t in_use = heap_in_use();
        if (until_empty(5000ms) >= 5000ms) return 2;
        if (allocator_arenas() != arenas) return 3;
        Storage::of<std::byte>(16);  // not a kept size: the store is not asked
        if (heap_in_use() < in_use) return 4;  // the drained blocks wait for a use of the store
        Storage::of<std::byte>(Storage::smallest_kept_bytes);
        return heap_in_use() + (size_t(3) << 20) < in_use ? 0 : 5;
    });
}

