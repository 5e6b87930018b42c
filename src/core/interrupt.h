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

// True when a signal handler raised and the call must end. Runs on the call's own thread,
// attached or detached, never inside a piece of the pool's work.
using InterruptHook = bool (*)();
void set_interrupt_hook(InterruptHook hook);

// How often a call asks the hook at most: an answer within about this, plus one piece.
inline constexpr std::chrono::milliseconds INTERRUPT_CHECK_INTERVAL{20};

namespace detail {
// How many pieces of the pool's work this thread is running, one inside the other: work
// started inside a piece belongs to some call's piece, not to this thread's own call.
inline thread_local unsigned pool_piece_depth = 0;
bool ask_interrupt_hook();
}  // namespace detail

// Marks one piece of the pool's work running on this thread.
class PoolPiece {
public:
    PoolPiece() { ++detail::pool_piece_depth; }
    ~PoolPiece() { --detail::pool_piece_depth; }
    PoolPiece(const PoolPiece&) = delete;
    PoolPiece& operator=(const PoolPiece&) = delete;
};

// The check for signals of one call whose work runs in pieces, made where the call starts
// and given to every piece: check() between pieces throws Interrupted when the hook says so.
// Only the thread that made it asks (the pool's threads pass at once), at most every
// INTERRUPT_CHECK_INTERVAL, and the first time one interval after its first check, so that
// a short call costs a clock read at most. Made inside a piece, it never asks.
class InterruptCheck {
    pthread_t owner_ = pthread_self();
    bool live_ = detail::pool_piece_depth == 0;
    std::chrono::steady_clock::time_point next_{};

public:
    void check() {
        if (!live_ || !pthread_equal(owner_, pthread_self())) return;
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
