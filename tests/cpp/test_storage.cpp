#include <gtest/gtest.h>

#include <cstdint>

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
