#include "core/interrupt.h"

#include <atomic>

namespace tvk {

namespace {
std::atomic<InterruptHook> g_hook{nullptr};
}

void set_interrupt_hook(InterruptHook hook) { g_hook.store(hook, std::memory_order_release); }

bool detail::ask_interrupt_hook() {
    InterruptHook hook = g_hook.load(std::memory_order_acquire);
    return hook && hook();
}

void check_interrupt() {
    if (detail::ask_interrupt_hook()) throw Interrupted{};
}

}  // namespace tvk
