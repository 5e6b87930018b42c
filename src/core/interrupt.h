// Ending long work when the user interrupts it (Ctrl-C). The work knows nothing of
// signals: between two of its pieces, the thread that started the call asks a hook that
// the binding layer installs (checking for a signal needs the interpreter), and a call
// whose check raised unwinds with Interrupted. Work that writes into an existing array
// never checks: a change is applied whole or not at all.
#pragma once
#include <pthread.h>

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
// so. Only the thread that made it asks (the pool's workers pass at once; the pool never
// gives a caller another call's pieces), at most every INTERRUPT_CHECK_INTERVAL, the first
// time one interval after its second check: a call of one piece reads no clock.
class InterruptCheck {
    pthread_t owner_ = pthread_self();
    bool started_ = false;
    std::chrono::steady_clock::time_point next_{};

public:
    void check() {
        if (!pthread_equal(owner_, pthread_self())) return;
        if (!started_) {
            started_ = true;
            return;
        }
        auto now = std::chrono::steady_clock::now();
        if (now < next_) return;
        bool first = next_ == std::chrono::steady_clock::time_point{};
        next_ = now + INTERRUPT_CHECK_INTERVAL;
        if (!first && detail::ask_interrupt_hook()) throw Interrupted{};
    }
};

// For sequential work on the calling thread that moves large chunks (file reading and
// writing): asks the hook now, between two chunks; Interrupted when it says so.
void check_interrupt();

}  // namespace tvk
