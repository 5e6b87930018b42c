// Ending long work when the user interrupts it (Ctrl-C). The work knows nothing of
// signals: between two of its pieces, the thread that started the call asks a hook that
// the binding layer installs (checking for a signal needs the interpreter), and a call
// whose check raised unwinds with Interrupted. Work that writes into an existing array
// never checks: a change is applied whole or not at all.
#pragma once
#include <pthread.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstddef>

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

class InterruptCheck;

namespace detail {
bool ask_interrupt_hook();
// This thread's innermost check (looked up once per check: in a loaded module each look-up
// is a call).
InterruptCheck** current_check_slot();
}

// The check for signals of one call whose work runs in pieces, made where the call starts
// and shared by its pieces: check() between two pieces throws Interrupted when the hook says
// so. Work the call posts to the pool meanwhile is checked between two of its items, and
// the caller asks while it waits for the workers (pool.h).
//
// A call's checks form one tree: a check made inside another call's check on the same
// thread, or on a worker while it runs a call's pieces (the pool makes the poster's check
// current there), answers to the outermost one, its root. Only the root's thread asks the
// hook (the pool never gives a caller another call's pieces), at most every
// INTERRUPT_CHECK_INTERVAL, the first time one interval after its second check: a call of
// one piece reads no clock. Once the root was told to stop, it asks no more (the
// interpreter's exception is set, and asking again could run Python code over it) and every
// check of the tree throws on any thread, so that the workers' pieces in flight end at their
// next check (a long piece checks within). A check made with `new_call` is the root of a
// tree of its own, whatever check is around it.
struct NewCall {};
inline constexpr NewCall new_call{};

class InterruptCheck {
    pthread_t owner_ = pthread_self();
    bool started_ = false;
    std::chrono::steady_clock::time_point next_{};
    std::atomic<bool> raised_{false};
    InterruptCheck** current_;  // this thread's innermost check, this one while it lives
    InterruptCheck* outer_;     // the check around this one on this thread (maybe another thread's)
    InterruptCheck* root_;      // the outermost check of the tree: this one when there is none

public:
    InterruptCheck() : current_(detail::current_check_slot()), outer_(*current_), root_(outer_ ? outer_->root_ : this) {
        *current_ = this;
    }
    explicit InterruptCheck(NewCall) : current_(detail::current_check_slot()), outer_(*current_), root_(this) {
        *current_ = this;
    }
    ~InterruptCheck() { *current_ = outer_; }
    InterruptCheck(const InterruptCheck&) = delete;
    InterruptCheck& operator=(const InterruptCheck&) = delete;

    void check() {
        InterruptCheck& root = *root_;
        if (!pthread_equal(root.owner_, pthread_self())) {
            if (root.raised_.load(std::memory_order_relaxed)) throw Interrupted{};
            return;
        }
        if (!root.started_) {
            root.started_ = true;
            return;
        }
        if (root.poll()) throw Interrupted{};
    }

    // The check that asks the hook for this one when this thread may ask (the root, on its
    // own thread), else null.
    InterruptCheck* asker() { return pthread_equal(root_->owner_, pthread_self()) ? root_ : nullptr; }

    // On the root's thread: asks the hook if an interval has passed since it last did (the
    // first time only starts the interval); whether the call must end. True without asking
    // once it was.
    bool poll() {
        if (raised_.load(std::memory_order_relaxed)) return true;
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

// While a worker runs pieces of a call, the checks made on it answer to that call's check
// (null: to none). Restores the thread's own when it ends.
class InterruptScope {
    InterruptCheck** current_;
    InterruptCheck* saved_;

public:
    explicit InterruptScope(InterruptCheck* call);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
};

// Runs f as a call of its own that answers signals: the checks made inside it, also on the
// workers that run its pieces, answer to one made here, even where the code that reached f
// (Python code run by another call) is inside another call's check.
template <class F>
decltype(auto) answering_signals(F&& f) {
    InterruptCheck interrupt(new_call);
    return f();
}

// The innermost check made on this thread and still alive (null outside such calls).
InterruptCheck* current_interrupt_check();

// Elements a long sequential pass walks between two checks: a few milliseconds.
inline constexpr size_t CHECK_EVERY = size_t(1) << 20;
// Bytes a long copy moves between two checks: those of as many elements.
inline constexpr size_t CHECK_EVERY_BYTES = CHECK_EVERY * sizeof(double);
// Steps of a walk whose every step reads or writes at random (a gather through positions, a
// count into a large table) between two checks: as long as a block of a streaming pass.
inline constexpr size_t SCATTERED_CHECK_EVERY = CHECK_EVERY / 16;

// f(begin, end) over [0, n) in blocks of `block` elements, with a check of `interrupt` (if
// any) before each.
template <class F>
void in_checked_blocks(size_t n, F&& f, InterruptCheck* interrupt, size_t block = CHECK_EVERY) {
    if (!interrupt) return f(size_t(0), n);
    for (size_t b = 0; b < n; b += block) {
        interrupt->check();
        f(b, std::min(n, b + block));
    }
}
// The same with the innermost check of this thread, so that a long pass of a call that
// answers signals (or of a piece of one, on a worker) ends between two blocks; work outside
// such calls, and a pass of one block, runs as it is.
template <class F>
void in_checked_blocks(size_t n, F&& f, size_t block = CHECK_EVERY) {
    if (n <= block) return f(size_t(0), n);
    in_checked_blocks(n, f, current_interrupt_check(), block);
}

// For a sequential walk of many steps too small to check one by one, or of unequal
// cost (the cells of a text, the parts of a join): step(units) at each, and a check of
// this thread's innermost check, if any, once `every` units have gone by since the last.
class CheckedSteps {
    InterruptCheck* interrupt_ = current_interrupt_check();
    size_t every_, left_;

public:
    explicit CheckedSteps(size_t every) : every_(every), left_(every) {}
    void step(size_t units = 1) {
        if (units < left_) {
            left_ -= units;
            return;
        }
        left_ = every_;
        if (interrupt_) interrupt_->check();
    }
};

namespace detail {
// One block of a fold, never inlined into the loop over blocks: there the accumulator lives
// across the checks (calls, which may clobber every vector register), and the compiler would
// keep it in memory through the block's loop too, a store and a load per element.
template <class T, class F>
[[gnu::noinline]] T fold_block(F& f, T acc, size_t begin, size_t end) {
    return f(acc, begin, end);
}
}  // namespace detail

// acc = f(acc, begin, end) over [0, n) in blocks, as in_checked_blocks does: for a sequential
// fold, whose accumulator then stays in a register within a block.
template <class T, class F>
T fold_in_checked_blocks(size_t n, T acc, F&& f, size_t block = CHECK_EVERY) {
    InterruptCheck* interrupt = n > block ? current_interrupt_check() : nullptr;
    if (!interrupt) return detail::fold_block(f, acc, size_t(0), n);
    for (size_t b = 0; b < n; b += block) {
        interrupt->check();
        acc = detail::fold_block(f, acc, b, std::min(n, b + block));
    }
    return acc;
}

// start + term(0) + term(1) + ... added in index order (a sum whose bits depend on its
// order), in checked blocks as fold_in_checked_blocks runs them.
template <class Term>
double sum_in_order(size_t n, double start, Term&& term) {
    return fold_in_checked_blocks(n, start, [&](double s, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) s += term(i);
        return s;
    });
}

// For sequential work on the calling thread that moves large chunks (file reading and
// writing): asks the hook now, between two chunks; Interrupted when it says so.
void check_interrupt();

}  // namespace tvk
