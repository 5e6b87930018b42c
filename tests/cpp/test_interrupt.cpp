// The check for signals between pieces of work: who asks, how often, and how an
// interrupt ends work spread over the pool.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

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

TEST_F(InterruptCheckTest, AsksOnceAnIntervalHasPassedAndThrowsWhenRaised) {
    InterruptCheck interrupt;
    for (int i = 0; i < 100; ++i) interrupt.check();
    EXPECT_EQ(asked, 0) << "a short call never asks";
    std::this_thread::sleep_for(INTERRUPT_CHECK_INTERVAL * 2);
    interrupt.check();
    interrupt.check();
    EXPECT_EQ(asked, 1);
    raise = true;
    std::this_thread::sleep_for(INTERRUPT_CHECK_INTERVAL * 2);
    EXPECT_THROW(interrupt.check(), Interrupted);
}

TEST_F(InterruptCheckTest, EndsWorkOnThePoolAndOnlyTheCallingThreadAsks) {
    raise = true;
    constexpr size_t pieces = 2000;
    std::atomic<size_t> ran{0};
    InterruptCheck interrupt;
    tbb::task_arena arena(4);
    arena.execute([&] {
        EXPECT_THROW(parallel_each(pieces,
                                   [&](size_t) {
                                       interrupt.check();
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                       ++ran;
                                   }),
                     Interrupted);
    });
    EXPECT_LT(ran, pieces);
    EXPECT_EQ(askers, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(InterruptCheckTest, WorkStartedInsideAPieceNeverAsks) {
    raise = true;
    tbb::task_arena arena(4);
    arena.execute([&] {
        parallel_each(8, [&](size_t) {
            InterruptCheck inner;
            for (int i = 0; i < 3; ++i) {
                inner.check();
                std::this_thread::sleep_for(INTERRUPT_CHECK_INTERVAL);
            }
            EXPECT_NO_THROW(check_interrupt());
        });
    });
    EXPECT_EQ(asked, 0);
    EXPECT_THROW(check_interrupt(), Interrupted);
}

}  // namespace
