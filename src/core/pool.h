// The worker pool: threads started on first need, up to what the process may run (its
// CPUs, its container's CPU quota and task limit), shared by every caller. A thread that
// cannot be started is done without: the work runs on the threads there are, down to the
// calling thread alone, which always takes part. Exceptions thrown by the work reach the
// caller. Workers block every signal (signals are the interpreter's main thread's) and are
// never stopped: at exit they may still be finishing work posted by a daemon thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

namespace tvk {

class InterruptCheck;

// run(context, i) for every i in [0, count), each exactly once, shared out between the
// thread that posts it and the workers that join. Lives on its poster's stack: join()
// before it goes out of scope. Work of a call that answers signals (its poster is inside an
// InterruptCheck) checks between two items, and its poster asks while it waits.
class PoolJob {
    size_t count_;
    void (*run_)(void*, size_t);
    void* context_;
    InterruptCheck* interrupt_;  // the poster's, or null
    std::atomic<size_t> next_{0};  // the next item nobody has claimed
    size_t threads_ = 1;  // the poster and the workers offered the items (set under the lock)
    std::atomic<bool> stop_{false};  // a failure or an abandon: runs already claimed end early
    std::atomic<bool> failed_{false};
    std::exception_ptr error_;  // the first failure, written by whoever set failed_
    // Guarded by the pool's lock:
    size_t cap_ = 0;      // the poster's thread cap, which the work's own work inherits
    size_t helpers_ = 0;  // workers that may still join
    std::atomic<size_t> users_{0};  // workers inside now (changed under the lock while queued)
    bool queued_ = false;
    PoolJob* newer_ = nullptr;
    friend class Pool;

    void work();  // claims and runs items until none is left (or one failed)
    void halt() noexcept;  // no item starts any more
    void fail(std::exception_ptr error) noexcept;  // the first failure is kept; halts

public:
    PoolJob(size_t count, void (*run)(void*, size_t), void* context);
    PoolJob(const PoolJob&) = delete;
    PoolJob& operator=(const PoolJob&) = delete;
    ~PoolJob() {
        if (!joined_) abandon();
    }

    // Offers the items to idle workers (starting workers if the budget allows).
    void post();
    // The same for a single item that should not wait for the poster (work alongside it).
    void post_always();
    // Runs the items nobody has claimed on this thread, waits for the ones workers run,
    // then rethrows the first failure.
    void join();

private:
    void abandon() noexcept;  // an exception left before join(): no new claims, workers waited for
    bool posted_ = false, joined_ = false;
};

// Runs f(i) for every i in [0, count): on the pool when count > 1, on this thread alone otherwise.
template <class F>
void pool_run(size_t count, F&& f) {
    if (count == 0) return;
    if (count == 1) return f(size_t(0));
    using Fn = std::remove_reference_t<F>;
    PoolJob job(count, [](void* c, size_t i) { (*static_cast<Fn*>(c))(i); }, const_cast<void*>(static_cast<const void*>(&f)));
    job.post();
    job.join();
}

// Runs `background` on the pool while `body` runs on this thread, then waits for both
// (`background` runs here after `body` when no worker took it).
template <class B, class F>
void alongside(B&& background, F&& body) {
    using Bn = std::remove_reference_t<B>;
    PoolJob job(1, [](void* c, size_t) { (*static_cast<Bn*>(c))(); }, const_cast<void*>(static_cast<const void*>(&background)));
    job.post_always();
    body();
    job.join();
}

// The threads that work posted from this thread may run on now: the caller and the workers
// it may use (started or still startable), within a cap set by with_threads.
size_t pool_threads();

// Runs f with work posted from this thread (and the work that work posts from it) on at
// most `threads` threads, the caller included (1: the caller alone).
class ThreadCap {
    size_t saved_;

public:
    explicit ThreadCap(size_t threads);
    ~ThreadCap();
    ThreadCap(const ThreadCap&) = delete;
};
template <class F>
decltype(auto) with_threads(size_t threads, F&& f) {
    ThreadCap cap(threads);
    return f();
}

struct PoolState {
    size_t workers;  // started and alive
    size_t budget;   // the most it would start
};
PoolState pool_state();

// Runs run(arg) on a thread of its own that nobody joins, blocking every signal as the
// workers do (for a wait that must go on after its caller left). False where no thread
// starts: the caller then does the work itself.
bool start_detached_thread(void* (*run)(void*), void* arg);

// Makes this thread's state of the module and of the C++ runtime, which each takes from the
// C library at its first use (and with it the thread a heap of the C library's own): a
// thread of ours does it as it starts, within the call that starts it, rather than fault
// those pages in at a later call, the first in which it throws, waits or checks.
void prepare_thread_state();
// Whether this thread is one of the pool's workers, whose stacks (WORKER_STACK_BYTES, 4 MiB)
// hold scratch of up to some hundred KiB: what such a worker takes from the C library the
// first time comes from a heap of its own, faulted in at whichever call first needs it.
bool on_pool_worker();

// For tests of a process that cannot get threads: starts past the next `starts` (the
// workers' and the detached ones') fail as though the system refused them (SIZE_MAX: none
// fails).
void refuse_thread_starts_after(size_t starts);

}  // namespace tvk
