/*
 * Makes the random words behind the draws and manages who may use an engine. seed_engine stretches
 * a 64-bit seed into a key, and refill turns key, counter and nonce into 64 words at a time for
 * the header's draw methods. A thread's engine is seeded at first use from the global seed and the
 * thread's number, so a global seed set later does not alter it. Engines in cells are reached
 * through a counted gate, which a fork closes and waits on until no thread is inside.
 */
#include "random/engine.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <new>
#include <typeinfo>

#include "core/errors.h"
#include "core/storage.h"

namespace tvk::random {

namespace {

constexpr int LANES = 4;  // blocks per refill, computed side by side

// One word of the four blocks in one vector register (SSE2 on every x86-64).
typedef uint32_t Lanes __attribute__((vector_size(16)));

// R must lie in 1..31: with 0 the right shift would be by the full 32 bits.
template <int R>
inline Lanes rotl(Lanes x) {
    return (x << R) | (x >> (32 - R));
}
inline void quarter(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    a += b, d = rotl<16>(d ^ a);
    c += d, b = rotl<12>(b ^ c);
    a += b, d = rotl<8>(d ^ a);
    c += d, b = rotl<7>(b ^ c);
}

}  // namespace

// x[w] holds word w of all four blocks, one per lane, so each quarter call advances four blocks at
// once.
void RandomEngine::refill() {
    Lanes in[16], x[16];
    const uint32_t constants[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
    for (int w = 0; w < 4; ++w) in[w] = Lanes{} + constants[w];
    for (int w = 0; w < 8; ++w) in[4 + w] = Lanes{} + key[w];
    for (int l = 0; l < LANES; ++l) {
        // The sum is made in 64 bits before it is split, so a carry reaches word 13: counter
        // 0xFFFFFFFF gives lane 1 a low word of 0 and a high word of 1.
        uint64_t n = counter + uint64_t(l);
        in[12][l] = uint32_t(n);
        in[13][l] = uint32_t(n >> 32);
    }
    in[14] = Lanes{} + nonce[0];
    in[15] = Lanes{} + nonce[1];
    for (int w = 0; w < 16; ++w) x[w] = in[w];
    // Each pass is a column round and a diagonal round, so six passes make the twelve rounds.
    for (int round = 0; round < 6; ++round) {
        quarter(x[0], x[4], x[8], x[12]), quarter(x[1], x[5], x[9], x[13]);
        quarter(x[2], x[6], x[10], x[14]), quarter(x[3], x[7], x[11], x[15]);
        quarter(x[0], x[5], x[10], x[15]), quarter(x[1], x[6], x[11], x[12]);
        quarter(x[2], x[7], x[8], x[13]), quarter(x[3], x[4], x[9], x[14]);
    }
    for (int w = 0; w < 16; ++w) x[w] += in[w];
    // Turns the lanes back into whole blocks in counter order: word 5 of block 2 lands at
    // buffer[37].
    for (int l = 0; l < LANES; ++l)
        for (int w = 0; w < 16; ++w) buffer[16 * l + w] = x[w][l];
    counter += LANES;
    position = 0;
}

RandomEngine seed_engine(uint64_t s) {
    RandomEngine e;
    for (int i = 0; i < 8; ++i) {
        s = s * 0x5851F42D4C957F2Dull + 0xA17654E46FBE17F3ull;
        uint32_t x = uint32_t(((s >> 18) ^ s) >> 27);
        uint32_t r = uint32_t(s >> 59);
        // r is 0..31; the mask turns the left shift for r = 0 from 32, which is undefined, into 0,
        // leaving x unchanged.
        e.key[i] = (x >> r) | (x << ((32 - r) & 31));
    }
    e.counter = 0;
    e.nonce[0] = e.nonce[1] = 0;
    std::memset(e.buffer, 0, sizeof e.buffer);
    // Marks the buffer as used up, so the first draw refills before reading the zeros.
    e.position = 64;
    return e;
}

uint64_t siphash13_u64(uint64_t m) {
    auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull;
    uint64_t v2 = 0x6c7967656e657261ull, v3 = 0x7465646279746573ull;
    auto round = [&] {
        v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
        v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
        v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
        v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
    };
    v3 ^= m, round(), v0 ^= m;
    const uint64_t last = uint64_t(8) << 56;  // the message length; no bytes left over
    v3 ^= last, round(), v0 ^= last;
    v2 ^= 0xff;
    round(), round(), round();
    return v0 ^ v1 ^ v2 ^ v3;
}

void EngineCell::poisoned_fault() { fault("random generator lock poisoned by an earlier internal fault"); }

// The bare throw rethrows the exception being handled to sort it by type; outside a catch it would
// end the process.
bool EngineCell::is_internal_fault() {
    try {
        throw;
    } catch (const Error&) {
        return false;  // a user error leaves the engine sound
    } catch (const std::bad_alloc&) {
        return false;
    } catch (...) {
        return true;
    }
}

// ---- global seed, thread numbers, per-thread engines -----------------------------------
namespace {
// State 1 keeps g_seed_value to a single writer; readers touch it only in state 2.
std::atomic<int> g_seed_state{0};  // 0 unset, 1 being written, 2 set
uint64_t g_seed_value = 0;
std::atomic<uint64_t> g_next_thread{1};

struct ThreadSlot {
    bool in_use = false;
    bool seeded = false;
    bool alive = true;
    SharedEngine shared;
    ~ThreadSlot() { alive = false; }
};
thread_local ThreadSlot t_slot;
thread_local uint64_t t_number = 0;

struct CellGate {
    std::mutex mutex;
    std::condition_variable left;
    size_t inside = 0;
    bool forking = false;

    static CellGate& instance() {
        // Built once, so the fork handlers are registered once, and never deleted, so it stays
        // usable during exit.
        static CellGate* gate = [] {
            // The storage cache's fork handlers come first: a call inside a cell may still
            // allocate while a fork waits here, so this wait must run before that lock is taken
            // (the last registered prepares first).
            storage_cache_state();
            auto* g = new CellGate();
            pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork(); },
                           [] { instance().in_child(); });
            return g;
        }();
        return *gate;
    }
    // forking is set before the wait so that newcomers are held back while inside falls to 0.
    void before_fork() {
        std::unique_lock<std::mutex> hold(mutex);
        forking = true;
        left.wait(hold, [&] { return inside == 0; });
        hold.release();  // held across the fork
    }
    void after_fork() {
        forking = false;
        mutex.unlock();
        left.notify_all();
    }
    // The locked mutex and any waiters are copies from the parent, so both objects are built
    // afresh; inside is already 0.
    void in_child() {
        new (&mutex) std::mutex();
        new (&left) std::condition_variable();
        forking = false;
        // A seed being written by a thread the child does not have is not set.
        int writing = 1;
        g_seed_state.compare_exchange_strong(writing, 0);
    }
};
}  // namespace

// A thread already inside must not enter again: a waiting fork would hold it here while itself
// waiting for that thread to leave.
void enter_cells() {
    CellGate& g = CellGate::instance();
    std::unique_lock<std::mutex> hold(g.mutex);
    g.left.wait(hold, [&] { return !g.forking; });
    ++g.inside;
}

void leave_cells() {
    CellGate& g = CellGate::instance();
    std::lock_guard<std::mutex> hold(g.mutex);
    // Entering threads wait on the same condition, so waking just one could miss the fork handler.
    if (--g.inside == 0 && g.forking) g.left.notify_all();
}

uint64_t global_seed() {
    // The acquire pairs with the release store of 2, making the value visible; until then the
    // default is returned.
    return g_seed_state.load(std::memory_order_acquire) == 2 ? g_seed_value : DEFAULT_GLOBAL_SEED;
}

void set_global_seed_once(uint64_t v) {
    int expected = 0;
    if (g_seed_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        g_seed_value = v;
        g_seed_state.store(2, std::memory_order_release);
    }
}

uint64_t thread_number() {
    if (t_number == 0) t_number = g_next_thread.fetch_add(1, std::memory_order_relaxed);
    return t_number;
}

uint64_t thread_seed(uint64_t t) { return global_seed() + siphash13_u64(t) * GOLDEN_GAMMA; }

uint64_t entropy_seed() {
    uint64_t v = 0;
    unsigned char* p = reinterpret_cast<unsigned char*>(&v);
    size_t got = 0;
    while (got < sizeof v) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what it has.
        ssize_t r = getrandom(p + got, sizeof v - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            fault("the kernel's entropy source failed");
        }
        got += size_t(r);
    }
    return v;
}

// On success the caller owes one thread_engine_leave; a refused call leaves in_use as it was and
// owes none.
SharedEngine& thread_engine_enter() {
    ThreadSlot& s = t_slot;
    if (!s.alive) fault("random engine of a thread in teardown used");
    if (s.in_use) fault("nested use of the thread's random engine");
    s.in_use = true;
    if (!s.seeded) {
        s.shared.engine = seed_engine(thread_seed(thread_number()));
        s.seeded = true;
    }
    return s.shared;
}

void thread_engine_leave() { t_slot.in_use = false; }

void reseed_thread_engine(uint64_t v) {
    ThreadSlot& s = t_slot;
    if (s.in_use) fault("nested use of the thread's random engine");
    s.shared.engine = seed_engine(v);
    ++s.shared.changes;
    // Keeps a first use after this from replacing the engine with the thread's default seeding.
    s.seeded = true;
}

}  // namespace tvk::random
