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
    return hook && hook();
}

// The thread's slot is looked up once: in a loaded module each look-up is a call.
InterruptCheck::InterruptCheck() : current_(&current_check), outer_(*current_) { *current_ = this; }
InterruptCheck::~InterruptCheck() { *current_ = outer_; }

InterruptCheck* current_interrupt_check() { return current_check; }

void check_interrupt() {
    if (detail::ask_interrupt_hook()) throw Interrupted{};
}

}  // namespace tvk
