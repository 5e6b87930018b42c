// The generator behind every random value: the ChaCha12 keystream read as 32-bit words,
// seeded from a 64-bit value, with its exact conversions of a 64-bit draw to a double.
// Seeded streams reach users, so every step here is bit-exact.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>

namespace tvk::random {

inline constexpr uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ull;
inline constexpr uint64_t DEFAULT_GLOBAL_SEED = 0xDEADBEEFull;

struct RandomEngine {
    uint32_t key[8];
    uint64_t counter;  // block counter of the next refill
    uint32_t nonce[2];
    uint32_t buffer[64];  // four blocks
    uint32_t position;    // next unread word; 64 = empty

    // Computes blocks counter .. counter+3 into the buffer.
    void refill();

    uint64_t draw_u64() {
        uint64_t lo, hi;
        if (position <= 62) {
            lo = buffer[position];
            hi = buffer[position + 1];
            position += 2;
        } else if (position == 63) {
            lo = buffer[63];
            refill();
            hi = buffer[0];
            position = 1;
        } else {
            refill();
            lo = buffer[0];
            hi = buffer[1];
            position = 2;
        }
        return (hi << 32) | lo;
    }
    uint32_t draw_u32() {
        if (position >= 64) refill();
        return buffer[position++];
    }
};

RandomEngine seed_engine(uint64_t s);

// Whether two engines stand at the same point of the same stream: they draw the same next.
inline bool same_point(const RandomEngine& a, const RandomEngine& b) {
    return a.counter == b.counter && a.position == b.position && std::memcmp(a.key, b.key, sizeof a.key) == 0 &&
           std::memcmp(a.nonce, b.nonce, sizeof a.nonce) == 0;
}

// An engine that calls share (a thread's, an object's) and the count of the changes made to
// it (draws, reseeds, a draw given back). Whether anything drew from it since a call last
// did is told by the count: a reseed and a draw can bring the engine back where it stood.
struct SharedEngine {
    RandomEngine engine;
    uint64_t changes = 0;
};

// ---- conversions of a draw d to a double (exact) ------------------------------------
inline double from_bits(uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}
inline double unit52(uint64_t d) { return from_bits(0x3FF0000000000000ull | (d >> 12)) - 1.0; }
inline double unit53(uint64_t d) { return double(d >> 11) * 0x1p-53; }
inline double unit53_nonzero(uint64_t d) { return double((d >> 11) + 1) * 0x1p-53; }
inline double unit52_open(uint64_t d) {
    return from_bits(0x3FF0000000000000ull | (d >> 12)) - 0.9999999999999999;
}

// One SplitMix64 output: the seed of chunk k of a parallel fill from its base draw.
constexpr uint64_t chunk_seed(uint64_t base, uint64_t k) {
    uint64_t z = ((k * GOLDEN_GAMMA) ^ base) + GOLDEN_GAMMA;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// SipHash-1-3 with the all-zero key over the 8 little-endian bytes of v.
uint64_t siphash13_u64(uint64_t v);

// Counts one change of a shared engine when it ends (f returned or threw).
struct ChangeCounted {
    SharedEngine& s;
    ~ChangeCounted() { ++s.changes; }
};

// ---- the state of a Generator or RandomState object ----------------------------------
// Every cell's lock is taken inside this gate, which a fork closes once no thread is inside:
// the child starts with every cell free and whole.
void enter_cells();
void leave_cells();

struct EngineCell {
    std::mutex lock;
    bool poisoned = false;
    SharedEngine shared;

    explicit EngineCell(uint64_t seed) : shared{seed_engine(seed)} {}

    // Runs f(shared) under the lock; f counts the changes it makes. A poisoned cell fails
    // with an internal fault; an internal fault escaping f poisons it for good.
    template <class F>
    decltype(auto) with_shared(F&& f) {
        struct Gate {
            Gate() { enter_cells(); }
            ~Gate() { leave_cells(); }
        } gate;
        std::lock_guard<std::mutex> g(lock);
        if (poisoned) poisoned_fault();
        try {
            return f(shared);
        } catch (...) {
            if (is_internal_fault()) poisoned = true;
            throw;
        }
    }
    // Runs f(engine) under the lock, as one change of it (a draw, a reseed).
    template <class F>
    decltype(auto) with(F&& f) {
        return with_shared([&](SharedEngine& s) -> decltype(auto) {
            ChangeCounted counted{s};
            return f(s.engine);
        });
    }
    [[noreturn]] static void poisoned_fault();
    static bool is_internal_fault();  // inside a catch: is the current exception a fault?
};

// A new engine seeded from one draw of the cell's engine.
inline RandomEngine spawn_child_engine(EngineCell& cell) {
    uint64_t d = cell.with([](RandomEngine& e) { return e.draw_u64(); });
    return seed_engine(d);
}

// ---- seeds of the module-level functions ----------------------------------------------
// The value of the first successful seed() call, or DEFAULT_GLOBAL_SEED.
uint64_t global_seed();
// Sets the global seed if it is unset (only the first call counts).
void set_global_seed_once(uint64_t v);
// The identity number of the calling thread (1, 2, ... in order of first need).
uint64_t thread_number();
uint64_t thread_seed(uint64_t t);
// A fresh seed from the kernel's entropy source.
uint64_t entropy_seed();

// Runs f(shared) on the calling thread's engine (seeded on first use); f counts the changes
// it makes.
SharedEngine& thread_engine_enter();
void thread_engine_leave();
template <class F>
decltype(auto) with_thread_shared(F&& f) {
    struct Leave {
        ~Leave() { thread_engine_leave(); }
    };
    SharedEngine& s = thread_engine_enter();
    Leave leave;
    return f(s);
}
// Runs f(engine) on the calling thread's engine, as one change of it.
template <class F>
decltype(auto) with_thread_engine(F&& f) {
    return with_thread_shared([&](SharedEngine& s) -> decltype(auto) {
        ChangeCounted counted{s};
        return f(s.engine);
    });
}
// Replaces the calling thread's engine with seed_engine(v).
void reseed_thread_engine(uint64_t v);

}  // namespace tvk::random
