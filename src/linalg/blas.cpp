#include "linalg/blas.h"

#include <cblas.h>
#include <pthread.h>
#include <sys/mman.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// The link wraps mmap and getenv for everything linked with the core library, the BLAS
// included, and the BLAS's claim and return of its work buffers (-Wl,--wrap): the BLAS's
// own calls reach the functions at the end of this file, which hand the rest to the C
// library and to the BLAS.
extern "C" {
void* __real_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset);
char* __real_getenv(const char* name);
void* __real_blas_memory_alloc(int procpos);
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

thread_local bool inside_blas = false;

// The serial BLAS claims and returns its work buffers in a table it does not guard against
// calls from several threads at once: two calls now and then took the same buffer and
// overwrote each other's packed operands (whole pieces of a product came out wrong). Every
// claim and return goes through this lock. It is taken only inside a call, and a fork waits
// until no call is inside the BLAS, so no fork finds it held.
std::mutex buffer_table;

class WorkBuffers {
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t owned_ = 0;  // buffers the BLAS has mapped so far (they are never given back)
    size_t busy_ = 0;   // calls inside the BLAS now
    bool forking_ = false;
    std::vector<void*> spares_;  // mapped ahead for calls that may find every buffer in use

    WorkBuffers() {
        // A fork waits until no call is inside the BLAS, whose buffer table has a spin lock
        // of its own; the child starts with every lock free.
        pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork(); },
                       [] { instance().in_child(); });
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

    // Before a call: a buffer for it exists or is mapped, else the call waits for one that a
    // running call gives back; with none running, std::bad_alloc.
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !forking_; });
            if (busy_ < owned_ + spares_.size()) break;
            void* p = __real_mmap(nullptr, BLAS_BUFFER_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                spares_.push_back(p);
                break;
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
        for (void* p : unused) munmap(p, BLAS_BUFFER_BYTES);
    }

    // A mapping the BLAS asks for: a spare when one fits, else a fresh one.
    void* map(void* addr, size_t len, int prot, int flags, int fd, off_t offset) {
        bool work_buffer = addr == nullptr && fd == -1 && (flags & MAP_ANONYMOUS) && !(flags & MAP_FIXED) &&
                           prot == (PROT_READ | PROT_WRITE);
        if (!work_buffer) return __real_mmap(addr, len, prot, flags, fd, offset);
        std::lock_guard<std::mutex> lock(mutex_);
        void* p;
        if (len <= BLAS_BUFFER_BYTES && !spares_.empty()) {
            p = spares_.back();
            spares_.pop_back();
        } else {
            p = __real_mmap(addr, len, prot, flags, fd, offset);
            if (p == MAP_FAILED) return p;
        }
        ++owned_;
        return p;
    }
};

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

// The BLAS reads its kernel family from the environment when it loads. On a CPU with
// AVX-512 it gets the family of those kernels, whatever was inherited: they are the
// fastest it has here. Elsewhere it chooses for itself.
void* __wrap_blas_memory_alloc(int procpos) {
    std::lock_guard<std::mutex> lock(tvk::linalg::buffer_table);
    return __real_blas_memory_alloc(procpos);
}

void __wrap_blas_memory_free(void* buffer) {
    std::lock_guard<std::mutex> lock(tvk::linalg::buffer_table);
    __real_blas_memory_free(buffer);
}

char* __wrap_getenv(const char* name) {
    static const bool wide = tvk::linalg::has_avx512();
    if (wide && std::strcmp(name, "OPENBLAS_CORETYPE") == 0) return const_cast<char*>("SkylakeX");
    return __real_getenv(name);
}

}
