#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/array.h"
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
