#include "core/pool.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>

#include "core/interrupt.h"
#include "core/process_limits.h"
#include "core/storage.h"

namespace tvk {

namespace {

thread_local size_t thread_cap = SIZE_MAX;
thread_local bool pool_worker = false;

constexpr size_t WORKER_STACK_BYTES = size_t(4) << 20;
// A detached thread waits in a system call or two.
constexpr size_t DETACHED_STACK_BYTES = size_t(256) << 10;
// The address space a worker takes: its stack and the heap the C library reserves for a
// thread that allocates (64 MiB).
constexpr size_t WORKER_ADDRESS_BYTES = WORKER_STACK_BYTES + (size_t(64) << 20);

// The deepest a worker's pieces reach with scratch on its stack (a long argsort's tables,
// two of 96 KiB, sort.cpp), faulted in as the worker starts: a worker that first needs it in
// a later call would fault it in there.
constexpr size_t WORKER_STACK_TOUCHED = size_t(320) << 10;
static_assert(WORKER_STACK_TOUCHED <= WORKER_STACK_BYTES / 8);
[[gnu::noinline]] void touch_stack() {
    [[maybe_unused]] volatile char frame[WORKER_STACK_TOUCHED];
    for (size_t i = 0; i < WORKER_STACK_TOUCHED; i += 4096) frame[i] = 0;
}

// Workers to start at most: one thread per CPU the process may use, the caller being one of
// them; no more than half of the tasks the container or the user may still start, and no more
// than a quarter of a limited address space, the rest being left to the program around us.
size_t worker_budget() {
    size_t threads = std::min(affinity_cpus(), quota_cpus());
    size_t workers = threads - 1;
    size_t tasks = task_headroom();
    if (tasks != SIZE_MAX) workers = std::min(workers, tasks / 2);
    rlimit nproc{};
    if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY)
        workers = std::min<size_t>(workers, nproc.rlim_cur / 2);
    rlimit address{};
    if (getrlimit(RLIMIT_AS, &address) == 0 && address.rlim_cur != RLIM_INFINITY)
        workers = std::min<size_t>(workers, address.rlim_cur / 4 / WORKER_ADDRESS_BYTES);
    return workers;
}

// ---- the pool ---------------------------------------------------------------------------

// After a refused start, no new start is tried for this long (the limit may stay).
constexpr auto RETRY_START_AFTER = std::chrono::seconds(1);
// Calls on the pool come in bursts, and waking a sleeping thread costs more than a
// mid-sized piece: an idle worker watches for the next offer this long before it sleeps.
constexpr auto IDLE_SPIN = std::chrono::microseconds(100);
// A poster waits for the workers' last items awake this long before it sleeps.
constexpr auto JOIN_SPIN = std::chrono::microseconds(50);

// Spins `pause`s until ready() or `limit` has passed; whether ready() held.
template <class Ready>
bool spin_until(Ready ready, std::chrono::microseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    do
        for (int k = 0; k < 64; ++k) {
            if (ready()) return true;
            __builtin_ia32_pause();
        }
    while (std::chrono::steady_clock::now() < until);
    return ready();
}

// The pool's lock is held for a few dozen instructions at a time, but workers arriving
// together for a new job all want it at once: a plain mutex puts all but one to sleep, and
// in a virtual machine each of their wake-ups in turn costs microseconds. This one spins a
// while before it sleeps.
class PoolLock {
    std::mutex mutex_;

public:
    void lock() {
        for (int k = 0; k < 256; ++k) {  // a pause is up to ~140 cycles: about 15 us
            if (mutex_.try_lock()) return;
            __builtin_ia32_pause();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
};

}  // namespace

class Pool {
public:
    PoolLock mutex_;
    std::condition_variable_any work_;  // a job was queued
    std::condition_variable_any done_;  // the last worker left a job
    PoolJob* oldest_ = nullptr;     // jobs offered to workers, oldest first
    PoolJob* newest_ = nullptr;
    size_t workers_ = 0, idle_ = 0;
    std::atomic<size_t> began_{0};  // workers that run their own code
    std::atomic<uint64_t> offers_{0};  // jobs offered so far: what an idle worker watches
    const size_t budget_;
    size_t refuse_after_ = SIZE_MAX;
    std::chrono::steady_clock::time_point next_start_{};

    static Pool& instance() {
        // Never destroyed: workers may run work of a daemon thread while the process exits.
        static Pool* pool = new Pool();
        return *pool;
    }

    // Workers a job posted now could have at most.
    size_t reachable() {
        std::lock_guard<PoolLock> lock(mutex_);
        return std::chrono::steady_clock::now() < next_start_ ? workers_ : std::max(workers_, budget_);
    }

    // Starts workers until there are `want` (within the budget) or a start fails. Under the lock.
    // Returns once every worker started runs its own code: what a thread's start faults in
    // (its stack, its state of the runtime) falls in the call that starts it, not in a later
    // one that meets it as it happens, and no fork comes while the new thread may hold the
    // C library's locks as it starts.
    void start_workers(size_t want) {
        want = std::min(want, budget_);
        if (workers_ >= want || std::chrono::steady_clock::now() < next_start_) return;
        while (workers_ < want) {
            if (!start_thread(&Pool::worker_main, this, WORKER_STACK_BYTES)) {
                next_start_ = std::chrono::steady_clock::now() + RETRY_START_AFTER;
                break;
            }
            ++workers_;
        }
        // The lock is kept: a worker takes it only once it has begun.
        for (size_t began = began_.load(std::memory_order_acquire); began < workers_;
             began = began_.load(std::memory_order_acquire))
            began_.wait(began, std::memory_order_acquire);
    }

    // Starts run(arg) on a detached thread; false where the system refuses (or a test's
    // refusal stands for it). Under the lock.
    bool start_thread(void* (*run)(void*), void* arg, size_t stack_bytes) {
        bool refused = refuse_after_ == 0;
        if (!refused && refuse_after_ != SIZE_MAX) --refuse_after_;
        if (refused) return false;
        // Every signal blocked: a process-directed signal goes to a thread that can take it.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack_bytes);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t id;
        // A thread's stack is a mapping of its own: kept blocks may be what it lacks. The
        // pool's lock is held here, so the store's is waited for a moment at most.
        bool started = retry_after_release([&] { return pthread_create(&id, &attr, run, arg) == 0; }, LockWait::Briefly);
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return started;
    }

    void enqueue(PoolJob* job) {
        job->queued_ = true;
        job->newer_ = nullptr;
        if (newest_) newest_->newer_ = job;
        else oldest_ = job;
        newest_ = job;
    }

    void unlink(PoolJob* job) {
        PoolJob* before = nullptr;
        for (PoolJob* j = oldest_; j != job; j = j->newer_) before = j;
        (before ? before->newer_ : oldest_) = job->newer_;
        if (newest_ == job) newest_ = before;
        job->queued_ = false;
    }

    // Offers `job` to at most `want` workers, starting them if needed.
    void offer(PoolJob* job, size_t want) {
        if (want == 0) return;
        std::lock_guard<PoolLock> lock(mutex_);
        start_workers(want);
        if (workers_ == 0) return;  // the caller does it all
        job->helpers_ = std::min(want, workers_);
        job->threads_ = 1 + job->helpers_;
        job->posted_ = true;
        enqueue(job);
        offers_.fetch_add(1, std::memory_order_release);
        if (job->helpers_ >= idle_) work_.notify_all();
        else
            for (size_t k = 0; k < job->helpers_; ++k) work_.notify_one();
    }

    static void* worker_main(void* self) {
        prepare_thread_state();
        touch_stack();
        pool_worker = true;
        Pool& pool = *static_cast<Pool*>(self);
        pool.began_.fetch_add(1, std::memory_order_release);
        pool.began_.notify_all();
        pool.serve();
        return nullptr;
    }

    void serve() {
        std::unique_lock<PoolLock> lock(mutex_);
        for (;;) {
            PoolJob* job = oldest_;
            if (!job) {
                uint64_t seen = offers_.load(std::memory_order_acquire);
                lock.unlock();
                bool offered = spin_until([&] { return offers_.load(std::memory_order_acquire) != seen; }, IDLE_SPIN);
                lock.lock();
                if (offered || oldest_) continue;
                ++idle_;
                work_.wait(lock);
                --idle_;
                continue;
            }
            if (job->next_.load(std::memory_order_relaxed) >= job->count_) {  // nothing left to claim
                unlink(job);
                continue;
            }
            job->users_.fetch_add(1, std::memory_order_relaxed);
            if (--job->helpers_ == 0) unlink(job);
            lock.unlock();
            thread_cap = job->cap_;
            {
                InterruptScope scope(job->interrupt_);  // the checks its pieces make answer to its poster's
                job->work();
            }
            // The poster may free the job as soon as users_ reaches 0: touch it no more.
            if (job->users_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                lock.lock();  // a poster between its test and its wait holds the lock
                done_.notify_all();
                continue;
            }
            lock.lock();
        }
    }

    Pool() : budget_(worker_budget()) {
        // A child made by fork() has none of the workers and may find the lock held by a
        // thread it does not have: it starts with an empty pool and a free lock.
        pthread_atfork(nullptr, nullptr, [] {
            Pool& p = instance();
            new (&p.mutex_) PoolLock();
            new (&p.work_) std::condition_variable_any();
            new (&p.done_) std::condition_variable_any();
            p.oldest_ = p.newest_ = nullptr;
            p.workers_ = p.idle_ = 0;
            p.began_.store(0, std::memory_order_relaxed);
            p.next_start_ = {};
        });
    }
};

namespace {
// Made as the library loads, not at the first parallel call: a thread making it (its fork
// handler is registered then) while another forks would leave the child waiting for it for ever.
[[maybe_unused]] Pool& pool_made_at_load = Pool::instance();
}  // namespace

PoolJob::PoolJob(size_t count, void (*run)(void*, size_t), void* context)
    : count_(count), run_(run), context_(context), interrupt_(current_interrupt_check()) {}

void PoolJob::work() {
    size_t i = next_.load(std::memory_order_relaxed);
    while (i < count_) {
        // A run of consecutive items: long at first, so that each thread walks a stretch of
        // the work in order (memory read and written in long runs), shorter towards the end
        // so that the threads finish together.
        size_t take = std::max<size_t>(1, (count_ - i) / (2 * threads_));
        if (!next_.compare_exchange_weak(i, i + take, std::memory_order_relaxed)) continue;
        for (size_t end = i + take; i < end && !stop_.load(std::memory_order_relaxed); ++i) {
            try {
                if (interrupt_) interrupt_->check();
                run_(context_, i);
            } catch (...) {
                std::exception_ptr error = std::current_exception();
                if (!error) {  // a thread being ended goes on ending (see rethrow_foreign)
                    halt();
                    throw;
                }
                fail(std::move(error));
                return;
            }
        }
        i = next_.load(std::memory_order_relaxed);
    }
}

void PoolJob::fail(std::exception_ptr error) noexcept {
    if (!failed_.exchange(true)) error_ = std::move(error);
    halt();
}

void PoolJob::halt() noexcept {
    stop_.store(true, std::memory_order_relaxed);
    next_.store(count_, std::memory_order_relaxed);
}

void PoolJob::post() {
    cap_ = thread_cap;
    Pool::instance().offer(this, std::min(count_ - 1, cap_ - 1));
}

void PoolJob::post_always() {
    cap_ = thread_cap;
    Pool::instance().offer(this, std::min(count_, cap_ - 1));
}

void PoolJob::join() {
    joined_ = true;
    work();
    if (posted_) {
        Pool& pool = Pool::instance();
        {
            std::lock_guard<PoolLock> lock(pool.mutex_);
            if (queued_) pool.unlink(this);
        }
        // The workers still in are on their last items: wait awake a moment, then asleep,
        // asking for signals meanwhile where this thread asks for the call. On one, no item
        // starts and the items in flight end at their next check (which throws on every
        // thread once the call was told to stop, here or in a piece).
        auto left = [&] { return users_.load(std::memory_order_acquire) == 0; };
        if (!spin_until(left, JOIN_SPIN)) {
            InterruptCheck* interrupt = interrupt_ ? interrupt_->asker() : nullptr;
            std::unique_lock<PoolLock> lock(pool.mutex_);
            while (interrupt && !pool.done_.wait_until(lock, interrupt->next_poll(), left)) {
                lock.unlock();  // the hook may wait for the interpreter
                if (interrupt->poll()) {
                    fail(std::make_exception_ptr(Interrupted{}));
                    interrupt = nullptr;
                }
                lock.lock();
            }
            pool.done_.wait(lock, left);
        }
    }
    if (failed_.load()) std::rethrow_exception(error_);
}

void PoolJob::abandon() noexcept {
    halt();
    if (!posted_) return;
    Pool& pool = Pool::instance();
    std::unique_lock<PoolLock> lock(pool.mutex_);
    if (queued_) pool.unlink(this);
    pool.done_.wait(lock, [&] { return users_.load(std::memory_order_acquire) == 0; });
}

size_t pool_threads() { return std::min(thread_cap, 1 + Pool::instance().reachable()); }

ThreadCap::ThreadCap(size_t threads) : saved_(thread_cap) { thread_cap = std::max<size_t>(1, threads); }
ThreadCap::~ThreadCap() { thread_cap = saved_; }

PoolState pool_state() {
    Pool& pool = Pool::instance();
    std::lock_guard<PoolLock> lock(pool.mutex_);
    return {pool.workers_, pool.budget_};
}

void prepare_thread_state() {
    [[maybe_unused]] size_t* volatile cap = &thread_cap;  // the module's thread-local block
    [[maybe_unused]] volatile int unwinding = std::uncaught_exceptions();  // the runtime's
}

bool on_pool_worker() { return pool_worker; }

bool start_detached_thread(void* (*run)(void*), void* arg) {
    Pool& pool = Pool::instance();
    std::lock_guard<PoolLock> lock(pool.mutex_);
    return pool.start_thread(run, arg, DETACHED_STACK_BYTES);
}

void refuse_thread_starts_after(size_t starts) {
    Pool& pool = Pool::instance();
    std::lock_guard<PoolLock> lock(pool.mutex_);
    pool.refuse_after_ = starts;
    pool.next_start_ = {};
}

}  // namespace tvk
