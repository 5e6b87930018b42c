// The check for signals between pieces of work: who asks, how often, and how an
// interrupt ends work spread over the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/interrupt.h"
#include "core/parallel.h"

using namespace tvk;

namespace {

// A hook that records the threads that asked it and answers `raise`.
std::atomic<bool> raise{false};
std::atomic<int> asked{0};
std::mutex askers_lock;
std::set<std::thread::id> askers;

bool fake_hook() {
    ++asked;
    std::lock_guard<std::mutex> g(askers_lock);
    askers.insert(std::this_thread::get_id());
    return raise.load();
}

class InterruptCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        raise = false;
        asked = 0;
        askers.clear();
        set_interrupt_hook(fake_hook);
    }
    void TearDown() override { set_interrupt_hook(nullptr); }
};

TEST_F(InterruptCheckTest, AsksAtMostOnceAnIntervalAndThrowsWhenRaised) {
    InterruptCheck interrupt;
    interrupt.check();
    interrupt.check();
    EXPECT_EQ(asked, 0) << "a call's first checks never ask";
    auto start = std::chrono::steady_clock::now();
    // At least one check after the loop: a thread held off the CPU for the whole loop
    // (a loaded machine) still checks past the first interval.
    do {
        interrupt.check();
    } while (std::chrono::steady_clock::now() - start < INTERRUPT_CHECK_INTERVAL * 5);
    interrupt.check();
    auto intervals = (std::chrono::steady_clock::now() - start) / INTERRUPT_CHECK_INTERVAL;
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, intervals + 1);
    raise = true;
    std::this_thread::sleep_for(INTERRUPT_CHECK_INTERVAL * 2);
    EXPECT_THROW(interrupt.check(), Interrupted);
}

TEST_F(InterruptCheckTest, EndsWorkOnThePoolAndOnlyTheCallingThreadAsks) {
    raise = true;
    constexpr size_t pieces = 2000;
    std::atomic<size_t> ran{0};
    InterruptCheck interrupt;
    EXPECT_THROW(parallel_each(pieces,
                               [&](size_t) {
                                   interrupt.check();
                                   std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                   ++ran;
                               }),
                 Interrupted);
    EXPECT_LT(ran, pieces);
    EXPECT_EQ(askers, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
