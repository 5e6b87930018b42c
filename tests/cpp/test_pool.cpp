#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/parallel.h"
#include "core/pool.h"

using namespace tvk;

// Every item runs exactly once, also when the items post work of their own, and whatever
// the number of threads.
TEST(Pool, EveryItemOnceWithNestedWork) {
    for (size_t threads : {1, 2, 8}) {
        std::vector<std::atomic<int>> runs(64 * 64);
        with_threads(threads, [&] {
            pool_run(64, [&](size_t i) { pool_run(64, [&](size_t j) { runs[i * 64 + j]++; }); });
        });
        for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << threads << " threads, item " << k;
    }
}

// A failure on any thread reaches the caller as itself; the pool goes on serving.
TEST(Pool, AFailureReachesTheCaller) {
    for (int round = 0; round < 3; ++round) {
        try {
            parallel_for(1 << 20, 1024, [&](size_t b, size_t e) {
                if (b <= 700000 && 700000 < e) throw_value_error("piece 700000");
            });
            FAIL() << "no exception";
        } catch (const Error& e) {
            EXPECT_EQ(e.type, ErrorType::Value);
            EXPECT_STREQ(e.what(), "piece 700000");
        }
    }
    std::atomic<size_t> sum{0};
    parallel_for(100000, 1000, [&](size_t b, size_t e) { sum += e - b; });
    EXPECT_EQ(sum.load(), 100000u);
}

// Threads claim runs of consecutive items: every count is still covered once, and a failure
// stops the runs other threads have already claimed.
TEST(Pool, RunsCoverEveryItemAndStopOnAFailure) {
    for (size_t count : {2, 3, 17, 1000, 4099}) {
        std::vector<std::atomic<int>> runs(count);
        pool_run(count, [&](size_t i) { runs[i]++; });
        for (size_t k = 0; k < count; ++k) ASSERT_EQ(runs[k].load(), 1) << count << " items, item " << k;
    }
    // A first throw is slow (the unwinder reads its tables): warm it up, so that the other
    // threads see the failure while they are still on their first runs.
    try {
        throw_value_error("warm-up");
    } catch (const Error&) {
    }
    // Once the failure is raised, every other item takes 2 ms: a thread that went on through
    // its claimed run would start hundreds more, one that stops starts at most one or two.
    const size_t count = 4096;
    std::atomic<bool> thrown{false};
    std::atomic<size_t> ran{0}, late{0};
    EXPECT_THROW(pool_run(count,
                          [&](size_t) {
                              ran++;
                              if (thrown.load()) {
                                  late++;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              } else if (!thrown.exchange(true)) {
                                  // Fails once other threads are inside their runs (if there are any).
                                  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
                                  while (ran.load() < 4 && std::chrono::steady_clock::now() < limit) {
                                  }
                                  throw_value_error("first item");
                              }
                          }),
                 Error);
    // Without the stop, the first runs alone hold a sixteenth of the items each.
    EXPECT_LT(late.load(), count / 8);
}

// Work beside the caller's own runs whether or not a worker takes it.
TEST(Pool, WorkAlongside) {
    for (size_t threads : {1, 4}) {
        std::atomic<int> background{0}, body{0};
        with_threads(threads, [&] { alongside([&] { background++; }, [&] { body++; }); });
        EXPECT_EQ(background.load(), 1);
        EXPECT_EQ(body.load(), 1);
    }
}
