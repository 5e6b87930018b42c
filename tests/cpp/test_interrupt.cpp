// The check for signals between pieces of work: who asks, how often, and how an
// interrupt ends work spread over the pool.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/exact.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/pool.h"
#include "core/record.h"
#include "core/sort.h"
#include "io/files.h"
#include "linalg/small.h"
#include "poly/poly.h"
#include "rules/arithmetic.h"
#include "sorting/select.h"

using namespace tvk;

namespace {

using Clock = std::chrono::steady_clock;

// A hook that records the threads that asked it and when, and answers `raise`.
std::atomic<bool> raise{false};
std::atomic<int> asked{0};
std::mutex askers_lock;
std::set<std::thread::id> askers;
std::vector<Clock::time_point> asked_at;

bool fake_hook() {
    ++asked;
    std::lock_guard<std::mutex> g(askers_lock);
    askers.insert(std::this_thread::get_id());
    asked_at.push_back(Clock::now());
    return raise.load();
}

// Forgets the asks so far and installs the hook.
void reset_hook() {
    raise = false;
    asked = 0;
    askers.clear();
    asked_at.clear();
    set_interrupt_hook(fake_hook);
}

class InterruptCheckTest : public ::testing::Test {
protected:
    void SetUp() override { reset_hook(); }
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

// Work posted inside a check ends between two pieces, whether its pieces check themselves
// or not (the pool checks between them).
TEST_F(InterruptCheckTest, EndsWorkOnThePoolAndOnlyTheCallingThreadAsks) {
    for (bool pieces_check : {true, false}) {
        SCOPED_TRACE(pieces_check);
        reset_hook();
        raise = true;
        constexpr size_t pieces = 2000;
        std::atomic<size_t> ran{0};
        InterruptCheck interrupt;
        EXPECT_THROW(parallel_each(pieces,
                                   [&](size_t) {
                                       if (pieces_check) interrupt.check();
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                       ++ran;
                                   }),
                     Interrupted);
        EXPECT_LT(ran, pieces);
        EXPECT_EQ(askers, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

// The caller, done with its own pieces, asks while it waits for a worker's piece, and that
// piece ends at its next check instead of running to its end.
TEST_F(InterruptCheckTest, TheWaitForWorkersAsksAndEndsTheirPiecesInFlight) {
    if (pool_threads() < 2) GTEST_SKIP() << "no worker threads here";
    raise = true;
    const auto caller = std::this_thread::get_id();
    constexpr int steps = 4000;  // 1 ms each: seconds, were the piece not stopped
    std::atomic<bool> worker_in{false}, no_worker{false};
    std::atomic<int> done{0};
    InterruptCheck interrupt;
    auto work = [&] {
        pool_run(2, [&](size_t) {
            if (std::this_thread::get_id() == caller) {  // waits for a worker to hold the other piece
                auto until = Clock::now() + std::chrono::seconds(30);
                while (!worker_in && !no_worker) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    no_worker = Clock::now() > until;
                }
                return;
            }
            worker_in = true;
            for (int k = 0; k < steps; ++k, ++done) {
                interrupt.check();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    bool interrupted = false;
    try {
        with_threads(2, work);
    } catch (const Interrupted&) {
        interrupted = true;
    }
    if (no_worker) GTEST_SKIP() << "no worker took a piece";
    EXPECT_TRUE(interrupted);
    EXPECT_LT(done, steps / 2);
    EXPECT_EQ(askers, std::set<std::thread::id>{caller});
}

// A check made on a worker while it runs a call's piece (a row sorted by itself, say)
// answers to that call: the caller's stop ends it at its next check, and only the caller
// asks. Once told to stop, the call asks no more: the interpreter's exception is set, and
// asking again could run Python code over it.
TEST_F(InterruptCheckTest, ChecksMadeInAPieceAnswerToTheCallAndAskNoMoreOnceStopped) {
    if (pool_threads() < 2) GTEST_SKIP() << "no worker threads here";
    const auto caller = std::this_thread::get_id();
    for (size_t rows : {2, 3, 5}) {
        SCOPED_TRACE(rows);
        reset_hook();
        raise = true;
        constexpr int steps = 4000;  // 1 ms each: seconds, were a row not stopped
        std::atomic<int> done{0};
        std::atomic<bool> on_worker{false};
        auto start = Clock::now();
        InterruptCheck call;
        EXPECT_THROW(with_threads(rows, [&] {
                         pool_run(rows, [&](size_t) {
                             if (std::this_thread::get_id() != caller) on_worker = true;
                             InterruptCheck row;  // the row's own, as a sort of one row makes
                             for (int k = 0; k < steps; ++k, ++done) {
                                 row.check();
                                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             }
                         });
                     }),
                     Interrupted);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        EXPECT_LT(done, int(rows) * steps / 2);
        EXPECT_EQ(askers, std::set<std::thread::id>{caller});
        EXPECT_EQ(asked, 1) << "asked again after the call was told to stop";
        EXPECT_THROW(call.check(), Interrupted);
        EXPECT_TRUE(call.poll());
        EXPECT_EQ(asked, 1);
        if (!on_worker) GTEST_SKIP() << "no worker took a row";
    }
}

// Code the hook runs (a signal handler, a collection) may start a call of its own: its
// checks answer to it, not to the call that asked.
TEST_F(InterruptCheckTest, ACallMadeByTheHookIsACallOfItsOwn) {
    static InterruptCheck* seen;
    static InterruptCheck* made;
    seen = made = nullptr;
    set_interrupt_hook([] {
        seen = current_interrupt_check();
        InterruptCheck inner;
        made = inner.asker();
        return false;
    });
    InterruptCheck outer;
    auto until = Clock::now() + INTERRUPT_CHECK_INTERVAL * 50;
    while (!made && Clock::now() < until) outer.check();
    ASSERT_NE(made, nullptr) << "the hook was never asked";
    EXPECT_EQ(seen, nullptr);
    EXPECT_NE(made, &outer);
    EXPECT_EQ(current_interrupt_check(), &outer);
}

// n words of a linear congruential sequence from `seed`, each after one step.
std::vector<uint64_t> sequence(size_t n, uint64_t seed) {
    std::vector<uint64_t> w(n);
    for (uint64_t& k : w) k = seed = seed * 6364136223846793005u + 1442695040888963407u;
    return w;
}

// The longest gap between two asks of the hook (or the start or end of `work`) while
// `work` runs as a call that answers signals, as a share of its length.
double longest_gap_share(const std::function<void()>& work) {
    reset_hook();
    auto start = Clock::now();
    answering_signals(work);
    auto end = Clock::now();
    std::lock_guard<std::mutex> g(askers_lock);
    Clock::duration gap = (asked_at.empty() ? end : asked_at.front()) - start;
    for (size_t i = 1; i < asked_at.size(); ++i) gap = std::max(gap, asked_at[i] - asked_at[i - 1]);
    if (!asked_at.empty()) gap = std::max(gap, end - asked_at.back());
    return std::chrono::duration<double>(gap) / std::chrono::duration<double>(end - start);
}

// The same, with the inputs set by `prepare` before each run, the least of up to three runs:
// a busy machine may leave the caller without a CPU for a long stretch of one run, while a
// stretch without asks shows in every run.
constexpr double GAP_SHARE_BOUND = 1.0 / 3;
double longest_gap_share(const std::function<void()>& prepare, const std::function<void()>& work) {
    double least = 1.0;
    for (int run = 0; run < 3 && least >= GAP_SHARE_BOUND; ++run) {
        prepare();
        least = std::min(least, longest_gap_share(work));
    }
    return least;
}

// A sort whose keys nearly all share their highest bits puts almost all of them in one
// bucket, sorted as one piece by one thread. The caller still asks for signals throughout,
// on its own and on several threads: no gap between two asks is a large part of the sort.
TEST_F(InterruptCheckTest, ASortAsksThroughoutItsLongestPiece) {
    const size_t n = size_t(1) << 24;
    std::vector<uint64_t> keys = sequence(n, 1);
    for (uint64_t& k : keys) k = (k >> 24) | (uint64_t(1) << 50);
    keys[n / 2] = UINT64_MAX;
    for (size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::vector<uint64_t> v;
        EXPECT_LT(longest_gap_share([&] { v = keys; }, [&] { with_threads(threads, [&] { sort_keys(v.data(), n); }); }),
                  GAP_SHARE_BOUND);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    }
}

// Partitions of a long lane (the selections of its places' values, split on the pool, and
// its regroupings) and argpartition's scans of one lane, on one thread and on several: no
// gap between two asks is a large part of the call.
TEST_F(InterruptCheckTest, SelectionsAskThroughout) {
    const size_t n = size_t(1) << 24;
    std::vector<double> v;
    for (uint64_t w : sequence(n, 7)) v.push_back(double(int64_t(w >> 20)) * 1e-3);
    const Array lane = Array::from_vector(Shape{n}, v);
    std::vector<PlaceRecord> records(n);
    for (size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        auto on = [threads](auto&& f) { return [threads, f] { with_threads(threads, f); }; };
        EXPECT_LT(longest_gap_share([] {}, on([&] { partition(lane, {int64_t(n / 5), int64_t(n / 2), int64_t(n - 9)}, 0); })),
                  GAP_SHARE_BOUND);
        auto fill_records = [&] {
            for (size_t i = 0; i < n; ++i) records[i] = {v[i], i};
        };
        EXPECT_LT(longest_gap_share(fill_records, on([&] { select_place(records.data(), n, 0, n / 2); })), GAP_SHARE_BOUND);
    }
}

// Runs `work` on the calling thread alone, as a call whose hook sleeps for an interval at
// each ask once the interval has begun (so that every later check asks again) and raises at
// the `asks`-th ask; whether the call ended there, with Interrupted. A pass that checks once
// a block at least gets that far on an input of `asks` blocks, however fast the machine.
bool interrupted_at_ask(int asks, const std::function<void()>& work) {
    static int target;
    target = asks;
    set_interrupt_hook([] {
        std::this_thread::sleep_for(INTERRUPT_CHECK_INTERVAL);
        return ++asked >= target;
    });
    asked = 0;
    return answering_signals([&] {
        InterruptCheck* call = current_interrupt_check();
        call->check();
        call->check();  // begins the interval
        std::this_thread::sleep_for(INTERRUPT_CHECK_INTERVAL);
        try {
            with_threads(1, work);
        } catch (Interrupted) {
            return asked == asks;
        }
        return false;
    });
}

// Cheap passes over long inputs (polynomial sums, derivatives and integrals, solutions of
// one small system for many columns, complex quotients) check once a block at least: too
// short to interrupt by hand on a fast machine, they answer on a slower one or a longer input.
TEST_F(InterruptCheckTest, PassesOverMemoryCheckEveryBlock) {
    for (size_t n : {3 * CHECK_EVERY + 17, 5 * CHECK_EVERY}) {
        SCOPED_TRACE(n);
        std::vector<double> values(n);
        for (size_t i = 0; i < n; ++i) values[i] = double(i % 1000) - 499.5;
        const std::vector<double> shorter(values.begin(), values.end() - 1), pairs(values.begin(), values.begin() + n / 2 * 2);
        const Array x = Array::from_vector(Shape{n}, values), y = Array::from_vector(Shape{n - 1}, shorter);
        const NdArray a(Array::from_vector(Shape{2, 2}, {2.0, 1.0, 1.0, 3.0}));
        const NdArray b(Array::from_vector(Shape{2, n / 2}, pairs));
        const NdArray z(Array::from_vector(Shape{n}, values), Array::from_vector(Shape{n}, values));
        const int blocks = int(n / CHECK_EVERY);
        const std::pair<const char*, std::function<void()>> calls[] = {
            {"polyadd", [&] { poly::polyadd(x, y); }},
            {"polysub", [&] { poly::polysub(y, x); }},
            {"polyder", [&] { poly::polyder(x, 3); }},
            {"polyint", [&] { poly::polyint(x, 3, 1.0); }},
            {"solve", [&] { linalg::small_solve(a, b); }},
            {"complex quotient", [&] { complex_binary<Divide>(z, z); }},
        };
        for (const auto& [name, call] : calls) EXPECT_TRUE(interrupted_at_ask(blocks, call)) << name;
    }
}

// A long exact product (a long power's entries) checks between its pieces, as many times as
// the asks wanted, and gives the product's bits when nothing stops it; a short one is one
// piece, and the product without a check runs whole.
TEST_F(InterruptCheckTest, LongExactProductsCheckBetweenTheirPieces) {
    const auto draw = [](size_t n, uint64_t seed) {
        const std::vector<uint64_t> w = sequence(n, seed);
        return Exact(w.data(), n, seed % 2 == 0);
    };
    const Exact x = draw(16 * MAX_OPERAND_LIMBS, 3), y = draw(16 * MAX_OPERAND_LIMBS - 5, 4);
    const Exact short_x = draw(MAX_OPERAND_LIMBS, 5), short_y = draw(MAX_OPERAND_LIMBS, 6);
    Exact r;
    auto long_one = [&] { r = long_product(x, y, *current_interrupt_check()); };
    EXPECT_TRUE(interrupted_at_ask(20, long_one));
    EXPECT_FALSE(interrupted_at_ask(1, [&] { r = x * y; }));
    const Exact expected = r;
    EXPECT_FALSE(interrupted_at_ask(1, [&] { r = long_product(short_x, short_y, *current_interrupt_check()); }));
    EXPECT_EQ((r - short_x * short_y).sign(), 0);
    set_interrupt_hook(nullptr);
    answering_signals(long_one);
    EXPECT_EQ((r - expected).sign(), 0);
}

// A flush that lasts until the test lets it end (a minute at most), or fails with EIO.
std::atomic<bool> flush_may_end{false}, flush_ended{false}, flush_fails{false};

int held_flush(int) {
    for (int i = 0; i < 60000 && !flush_may_end; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    flush_ended = true;
    errno = EIO;
    return flush_fails ? -1 : 0;
}

// Whether the write end of the pipe whose read end is `out` was closed (waits up to a
// minute for it, when `wait`).
bool closed(int out, bool wait) {
    pollfd p{out, POLLIN, 0};
    return ::poll(&p, 1, wait ? 60000 : 0) == 1 && (p.revents & POLLHUP);
}

// A save's flush (a system call that goes on through signals) is waited for with checks: an
// interrupt is answered while it lasts, and the file is closed where it ends. Without a
// thread for it, it runs whole on the caller's.
TEST_F(InterruptCheckTest, AFlushIsLeftBehindByAnInterrupt) {
    struct Case {
        const char* name;
        bool interrupt, fails, threads;
    };
    for (Case c : {Case{"interrupted", true, false, true}, Case{"flushed", false, false, true},
                   Case{"failed", false, true, true}, Case{"no thread", true, false, false}}) {
        SCOPED_TRACE(c.name);
        reset_hook();
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        raise = c.interrupt;
        flush_may_end = !c.interrupt || !c.threads;
        flush_ended = false;
        flush_fails = c.fails;
        if (!c.threads) refuse_thread_starts_after(0);
        int error = -1;
        bool thrown = false;
        try {
            error = flush_answering_signals(ends[1], held_flush);
        } catch (Interrupted) {
            thrown = true;
            EXPECT_FALSE(flush_ended) << "answered only once the flush had ended";
        }
        refuse_thread_starts_after(SIZE_MAX);
        EXPECT_EQ(thrown, c.interrupt && c.threads);
        if (thrown) {
            EXPECT_FALSE(closed(ends[0], false)) << "closed before its flush ended";
            flush_may_end = true;
            EXPECT_TRUE(closed(ends[0], true)) << "not closed once flushed";
        } else {
            EXPECT_TRUE(flush_ended);
            EXPECT_EQ(error, c.fails ? EIO : 0);
            EXPECT_FALSE(closed(ends[0], false)) << "the caller's file was closed";
            ::close(ends[1]);
        }
        ::close(ends[0]);
    }
}

TEST(CloseBehind, ClosesWithAThreadAndWithout) {
    for (bool threads : {true, false}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        if (!threads) refuse_thread_starts_after(0);
        close_behind(ends[1]);
        refuse_thread_starts_after(SIZE_MAX);
        EXPECT_TRUE(closed(ends[0], true)) << threads;
        ::close(ends[0]);
    }
}

}  // namespace
