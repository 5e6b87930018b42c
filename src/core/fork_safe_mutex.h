// A mutex for objects that live as long as the process, kept usable across fork(): a fork
// waits until every such mutex is free and holds them across it, so the child gets them
// free and the data they guard whole. Each must be a leaf lock (nothing else is taken while
// it is held), so that taking them all at once cannot deadlock.
#pragma once
#include <mutex>

namespace tvk {

class ForkSafeMutex {
public:
    ForkSafeMutex();  // registers it for good: the object must never be destroyed
    ForkSafeMutex(const ForkSafeMutex&) = delete;
    ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
    // For a std::condition_variable, which waits on a std::mutex alone.
    std::mutex& native() { return mutex_; }

private:
    std::mutex mutex_;
    ForkSafeMutex* next_ = nullptr;
    friend struct ForkSafeMutexes;
};

}  // namespace tvk
