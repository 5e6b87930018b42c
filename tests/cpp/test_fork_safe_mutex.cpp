#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/fork_safe_mutex.h"

using namespace tvk;

// A child forked while another thread keeps taking the mutex finds it free.
TEST(ForkSafeMutex, TheChildFindsItFree) {
#ifdef __SANITIZE_ADDRESS__
    // The child runs the module's fork handlers, which give the kept blocks back and free, while
    // a thread of an earlier test (the store's watcher, a worker) may hold the lock of the
    // sanitizer's allocator, which nothing hands over across a fork: on a busy machine the child
    // waited for good. The plain build's allocator is made safe across fork.
    GTEST_SKIP() << "a fork while another thread allocates can hang under the sanitizer";
#endif
    static ForkSafeMutex* mutex = new ForkSafeMutex();  // lives as long as the process
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) {
            mutex->lock();
            mutex->unlock();
        }
    });
    for (int k = 0; k < 20; ++k) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            mutex->lock();
            mutex->unlock();
            _exit(0);
        }
        int status = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                stop = true;
                busy.join();
                FAIL() << "the child hung on the mutex";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    stop = true;
    busy.join();
}
