#include "linalg/blas.h"

#include <cblas.h>
#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/storage.h"

// The link wraps mmap and getenv for everything linked with the core library, the BLAS
// included (-Wl,--wrap): the BLAS's own calls reach the two functions at the end of this
// file, which hand the rest to the C library.
extern "C" {
void* __real_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
char* __real_getenv(const char* name);
void* __real_blas_memory_alloc(int position);
void __real_blas_memory_free(void* buffer);
}

namespace tvk::linalg {

namespace {

// The BLAS maps one work buffer of this size the first time a call finds all its earlier
// buffers in use, keeps it for the life of the process, and retries a mapping that fails
// for ever (spinning, deaf to signals). So no call enters the BLAS unless a buffer it might
// ask for is already mapped: the first calls take theirs from spares mapped here, where a
// failure is an ordinary MemoryError.
constexpr size_t BLAS_BUFFER_BYTES = size_t(128) << 20;
// A spare is a little larger: the BLAS asks for its buffer plus a page to align it.
constexpr size_t BLAS_SPARE_BYTES = BLAS_BUFFER_BYTES + (size_t(1) << 20);

thread_local bool inside_blas = false;

// An anonymous read-write mapping of `bytes`, past the wrapper (MAP_FAILED where refused).
void* map_fresh(size_t bytes) {
    return __real_mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

class WorkBuffers {
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t owned_ = 0;  // buffers the BLAS has mapped so far (they are never given back)
    size_t busy_ = 0;   // calls inside the BLAS now
    bool forking_ = false;
    bool closed_ = false;        // the process is exiting: no call enters any more
    std::vector<void*> spares_;  // mapped ahead for calls that may find every buffer in use

    WorkBuffers() {
        // A fork waits until no call is inside the BLAS, whose buffer table has a spin lock
        // of its own; the child starts with every lock free.
        pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork(); },
                       [] { instance().in_child(); });
        // The BLAS frees its buffers when the module is unloaded at exit, while a daemon
        // thread (or a worker running its piece) may still be inside a call. Exit handlers
        // run before that: this one lets the calls inside finish and keeps every later call
        // out (it waits until the process is gone).
        std::atexit([] { instance().close(); });
    }

    void close() {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.wait(lock, [&] { return busy_ == 0; });
    }

    void before_fork() {
        std::unique_lock<std::mutex> lock(mutex_);
        forking_ = true;
        changed_.wait(lock, [&] { return busy_ == 0; });
        lock.release();  // held across the fork
    }
    void after_fork() {
        forking_ = false;
        mutex_.unlock();
        changed_.notify_all();
    }
    void in_child() {
        new (&mutex_) std::mutex();
        new (&changed_) std::condition_variable();
        forking_ = false;
    }

public:
    static WorkBuffers& instance() {
        static WorkBuffers* buffers = new WorkBuffers();  // the BLAS keeps its buffers to the end
        return *buffers;
    }

    // Before a call: a buffer for it exists or is mapped (the kept blocks of the store given
    // back first where the system refuses it), else the call waits for one that a running call
    // gives back; with none running, std::bad_alloc. The lock is let go while the kept blocks
    // go back, so the state is looked at anew after a spare is mapped.
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !forking_ && !closed_; });
            if (busy_ < owned_ + spares_.size()) break;
            if (void* p = retry_after_release([] { return mapped_or_null(map_fresh(BLAS_SPARE_BYTES)); },
                                              LockWait::Always, lock)) {
                spares_.push_back(p);
                continue;
            }
            if (busy_ == 0) throw std::bad_alloc();
            changed_.wait(lock);
        }
        ++busy_;
    }

    // After a call. The spares go back to the system once no call runs: address space is
    // what a limited process lacks.
    void leave() {
        std::vector<void*> unused;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
            if (busy_ == 0) unused.swap(spares_);
        }
        changed_.notify_all();
        for (void* p : unused) munmap(p, BLAS_SPARE_BYTES);
    }

    // A mapping the BLAS asks for: a spare when one fits, else a fresh one.
    void* map(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
        bool work_buffer = addr == nullptr && fd == -1 && (flags & MAP_ANONYMOUS) && !(flags & MAP_FIXED) &&
                           prot == (PROT_READ | PROT_WRITE);
        if (!work_buffer) return __real_mmap(addr, len, prot, flags, fd, offset);
        std::lock_guard<std::mutex> lock(mutex_);
        void* p;
        if (len <= BLAS_SPARE_BYTES && !spares_.empty()) {
            p = spares_.back();
            spares_.pop_back();
        } else {
            // Not met while every call enters with a spare; the BLAS's locks are held here, so
            // the store's is waited for a moment at most.
            p = retry_after_release([&] { return mapped_or_null(__real_mmap(addr, len, prot, flags, fd, offset)); },
                                    LockWait::Briefly);
            if (!p) return MAP_FAILED;
        }
        ++owned_;
        return p;
    }
};

// Made as the library loads, not at the first product: a thread making it (its fork handlers
// are registered then) while another forks would leave the child waiting for it for ever.
[[maybe_unused]] WorkBuffers& work_buffers_made_at_load = WorkBuffers::instance();

// The serial BLAS keeps its work buffers in a table it does not lock: two calls at once could
// take the same slot, then the same buffer. Every take and give-back of a buffer passes
// through this lock (-Wl,--wrap of the two functions). No call holds it across a fork: a
// fork waits until no call is inside the BLAS (WorkBuffers).
std::mutex buffer_table_mutex;

// The widest kernels of the BLAS (its "SkylakeX" family) need these AVX-512 parts and the
// operating system's support for their registers, which the compiler's check includes.
bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}

}  // namespace

void gemm(bool a_columns, bool b_columns, size_t m, size_t n, size_t k, const double* a, size_t lda, const double* b,
          size_t ldb, double* c, size_t ldc) {
    WorkBuffers& buffers = WorkBuffers::instance();
    buffers.enter();
    struct Inside {
        WorkBuffers& buffers;
        explicit Inside(WorkBuffers& w) : buffers(w) { inside_blas = true; }
        ~Inside() {
            inside_blas = false;
            buffers.leave();
        }
    } inside(buffers);
    cblas_dgemm(CblasRowMajor, a_columns ? CblasTrans : CblasNoTrans, b_columns ? CblasTrans : CblasNoTrans, int(m),
                int(n), int(k), 1.0, a, int(lda), b, int(ldb), 0.0, c, int(ldc));
}

const char* blas_kernel() { return openblas_get_corename(); }

bool blas_is_threaded() { return openblas_get_parallel() != 0; }

}  // namespace tvk::linalg

extern "C" {

void* __wrap_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
    if (tvk::linalg::inside_blas) return tvk::linalg::WorkBuffers::instance().map(addr, len, prot, flags, fd, offset);
    return __real_mmap(addr, len, prot, flags, fd, offset);
}

void* __wrap_blas_memory_alloc(int position) {
    std::lock_guard<std::mutex> lock(tvk::linalg::buffer_table_mutex);
    return __real_blas_memory_alloc(position);
}

void __wrap_blas_memory_free(void* buffer) {
    std::lock_guard<std::mutex> lock(tvk::linalg::buffer_table_mutex);
    __real_blas_memory_free(buffer);
}

// The BLAS reads its kernel family from the environment when it loads. A family set there
// is kept: it is how a user steps around a kernel that fails on their processor. Without
// one, a CPU with AVX-512 gets the family of those kernels, the fastest the BLAS has here;
// elsewhere it chooses for itself.
char* __wrap_getenv(const char* name) {
    char* value = __real_getenv(name);
    if ((value && *value) || std::strcmp(name, "OPENBLAS_CORETYPE") != 0) return value;
    static const bool wide = tvk::linalg::has_avx512();
    return wide ? const_cast<char*>("SkylakeX") : value;
}

}
