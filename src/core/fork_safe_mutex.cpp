/*
 * Each constructor pushes its mutex onto one process-wide list, and pthread_atfork handlers walk
 * that list before a fork and, after it, in the parent and in the child.
 */
#include "core/fork_safe_mutex.h"

#include <pthread.h>

#include <new>

namespace tvk {

struct ForkSafeMutexes {
    std::mutex mutex;  // guards the list; taken first by a fork
    ForkSafeMutex* first = nullptr;

    static ForkSafeMutexes& instance() {
        // Allocated once and not deleted, so the list outlives static destruction; the static's
        // initializer also registers the handlers just once.
        static ForkSafeMutexes* all = [] {
            auto* a = new ForkSafeMutexes();
            pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork(); },
                           [] { instance().in_child(); });
            return a;
        }();
        return *all;
    }
    void before_fork() {
        mutex.lock();
        for (ForkSafeMutex* m = first; m; m = m->next_) m->mutex_.lock();
    }
    void after_fork() {
        for (ForkSafeMutex* m = first; m; m = m->next_) m->mutex_.unlock();
        mutex.unlock();
    }
    void in_child() {
        // Rebuilt in place rather than unlocked; next_ lies outside mutex_, so the walk still
        // works.
        for (ForkSafeMutex* m = first; m; m = m->next_) new (&m->mutex_) std::mutex();
        new (&mutex) std::mutex();
    }
};

ForkSafeMutex::ForkSafeMutex() {
    ForkSafeMutexes& all = ForkSafeMutexes::instance();
    std::lock_guard<std::mutex> lock(all.mutex);
    next_ = all.first;
    all.first = this;
}

}  // namespace tvk
