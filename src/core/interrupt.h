// Ending long work when the user interrupts it (Ctrl-C). The work knows nothing of
// signals: between two of its pieces, the thread that started the call asks a hook that
// the binding layer installs (checking for a signal needs the interpreter), and a call
// whose check raised unwinds with Interrupted. Work that writes into an existing array
// never checks: a change is applied whole or not at all.
#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>

namespace tvk {

// Thrown where a pending signal ends a call; the interpreter's exception (KeyboardInterrupt,
// or whatever the signal's handler raised) is already set.
struct Interrupted {};

// True when a signal handler raised and the call must end. Asked on the thread that started
// the call, attached or detached (off the interpreter's main thread it answers false).
using InterruptHook = bool (*)();
void set_interrupt_hook(InterruptHook hook);

// How often a call asks the hook at most: an answer within about this, plus one piece.
inline constexpr std::chrono::milliseconds INTERRUPT_CHECK_INTERVAL{20};

namespace detail {
bool ask_interrupt_hook();
}

// The check for signals of one call whose work runs in pieces, made where the call starts
// and shared by its pieces: check() between two pieces throws Interrupted when the hook says
// so. Work the call posts to the pool meanwhile is checked between two of its items, and
// the caller asks while it waits for the workers (pool.h). Only the thread that made it asks
// (the pool never gives a caller another call's pieces), at most every
// INTERRUPT_CHECK_INTERVAL, the first time one interval after its second check: a call of
// one piece reads no clock. Once it was told to stop, every thread's check throws, so that
// the workers' pieces in flight end at their next check (a long piece checks within).
class InterruptCheck {
    pthread_t owner_ = pthread_self();
    bool started_ = false;
    std::chrono::steady_clock::time_point next_{};
    std::atomic<bool> raised_{false};
    InterruptCheck** current_;  // this thread's innermost check, this one while it lives
    InterruptCheck* outer_;     // the check of the call around this one on this thread

public:
    InterruptCheck();
    ~InterruptCheck();
    InterruptCheck(const InterruptCheck&) = delete;
    InterruptCheck& operator=(const InterruptCheck&) = delete;

    void check() {
        if (!pthread_equal(owner_, pthread_self())) {
            if (raised_.load(std::memory_order_relaxed)) throw Interrupted{};
            return;
        }
        if (!started_) {
            started_ = true;
            return;
        }
        if (poll()) throw Interrupted{};
    }

    // On the thread that made it: asks the hook if an interval has passed since it last did
    // (the first time only starts the interval); whether the call must end.
    bool poll() {
        auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        bool first = next_ == std::chrono::steady_clock::time_point{};
        next_ = now + INTERRUPT_CHECK_INTERVAL;
        if (first || !detail::ask_interrupt_hook()) return false;
        raised_.store(true, std::memory_order_relaxed);
        return true;
    }
    // When poll() asks next (or starts the interval, the first time).
    std::chrono::steady_clock::time_point next_poll() const { return next_; }
};

// The innermost check made on this thread and still alive (null outside such calls).
InterruptCheck* current_interrupt_check();

// For sequential work on the calling thread that moves large chunks (file reading and
// writing): asks the hook now, between two chunks; Interrupted when it says so.
void check_interrupt();

}  // namespace tvk
