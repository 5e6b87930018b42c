#include "core/interrupt.h"

#include <atomic>

namespace tvk {

namespace {
std::atomic<InterruptHook> g_hook{nullptr};
thread_local InterruptCheck* current_check = nullptr;
}  // namespace

void set_interrupt_hook(InterruptHook hook) { g_hook.store(hook, std::memory_order_release); }

bool detail::ask_interrupt_hook() {
    InterruptHook hook = g_hook.load(std::memory_order_acquire);
    if (!hook) return false;
    // The hook may run Python code (a signal handler, a collection) that calls us again: such
    // a call is a call of its own, not a piece of the one asking.
    InterruptScope own_calls(nullptr);
    return hook();
}

InterruptCheck** detail::current_check_slot() { return &current_check; }

InterruptScope::InterruptScope(InterruptCheck* call) : current_(&current_check), saved_(*current_) { *current_ = call; }
InterruptScope::~InterruptScope() { *current_ = saved_; }

InterruptCheck* current_interrupt_check() { return current_check; }

void check_interrupt() {
    if (detail::ask_interrupt_hook()) throw Interrupted{};
}

}  // namespace tvk
