// Kernels for the CPU's instruction-set level. The engines run their loops through
// `at_cpu_level`, which has them compiled three times: for baseline x86-64 (SSE2),
// x86-64-v3 (AVX2) and x86-64-v4 (AVX-512), and runs the copy of the level chosen once
// per process from the CPU's features (TAVELKIN_CPU_LEVEL forces a lower one). Every
// level keeps -ffp-contract=off and no fast-math, so the vector width never changes a
// rule's arithmetic: each level gives the baseline's bits. Short scalar routines run
// through `at_scalar_cpu_level`, which stops at x86-64-v3.
#pragma once
#include <cstddef>
#include <utility>

namespace tvk {

enum class CpuLevel : int { Baseline = 0, V3 = 1, V4 = 2 };

// The highest level this CPU (and its operating system) runs.
CpuLevel supported_cpu_level();
// The level a value of TAVELKIN_CPU_LEVEL ("x86-64", "x86-64-v3", "x86-64-v4") picks on a
// CPU that runs up to `supported`: never above it; no value or an unknown one picks it.
CpuLevel choose_cpu_level(const char* forced, CpuLevel supported);
// The level in effect: chosen when the library is loaded, fixed for the process.
CpuLevel cpu_level();
const char* cpu_level_name(CpuLevel level);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TVK_CPU_LEVELS 1
#define TVK_TARGET_V3 "avx,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe,popcnt,sse3,ssse3,sse4.1,sse4.2,xsave"
#if defined(__clang__)
#define TVK_TARGET_V4 TVK_TARGET_V3 ",avx512f,avx512bw,avx512cd,avx512dq,avx512vl"
#else
#define TVK_TARGET_V4 TVK_TARGET_V3 ",avx512f,avx512bw,avx512cd,avx512dq,avx512vl,prefer-vector-width=512"
#endif
// A routine too large for every level's copy of its callers (flatten would take it in
// whole): never inlined, and compiled once more with x86-64-v3's fused multiply-add, the
// copy picked as the library loads. Clang, which builds only the fuzz targets here and
// takes no clones of a routine it may not inline, compiles it once.
#if defined(__clang__)
#define TVK_CLONED_FOR_V3 [[gnu::noinline]]
#else
#define TVK_CLONED_FOR_V3 [[gnu::noinline, gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
// A level's copy is f with everything it calls inlined into it (flatten): the element
// rules and walks the engines pass in are small inline functions, so the loops are all
// compiled for the level. Only the instruction-set features differ from the baseline
// (not the tuning), so the baseline's inline functions may be inlined into them.
namespace detail {
template <class F>
[[gnu::target(TVK_TARGET_V3), gnu::flatten]] void run_v3(F& f) {
    f();
}
template <class F>
[[gnu::target(TVK_TARGET_V4), gnu::flatten]] void run_v4(F& f) {
    f();
}
}  // namespace detail
#else
#define TVK_CLONED_FOR_V3 [[gnu::noinline]]
#endif

// f() in the copy compiled for the level in effect.
template <class F>
void at_cpu_level(F&& f) {
#if defined(TVK_CPU_LEVELS)
    switch (cpu_level()) {
        case CpuLevel::V4: return detail::run_v4(f);
        case CpuLevel::V3: return detail::run_v3(f);
        case CpuLevel::Baseline: break;
    }
#endif
    f();
}

// f() for a short scalar routine (the 2x2 and 3x3 matrix functions): the x86-64-v3 copy
// wherever the level in effect has it, x86-64-v4 included. Such code has no loop that 512-bit
// registers serve, yet its x86-64-v4 copy takes them: the compiler clears and copies its small
// arrays (a matrix, cofactors in double-double) and scales a matrix's nine entries with zmm
// instructions, a few of them a call. On processors that lower their clock and close a vector
// port for 512-bit instructions (Intel's Xeons), those few made such calls up to twice as
// slow, the interpreter's code around them included. The x86-64-v3 copy has the same fused
// multiply-add and gives the same bits.
template <class F>
void at_scalar_cpu_level(F&& f) {
#if defined(TVK_CPU_LEVELS)
    if (cpu_level() != CpuLevel::Baseline) return detail::run_v3(f);
#endif
    f();
}

// A piece of work f(begin, end) that runs at the level in effect: what the engines hand
// to the pool helpers.
template <class F>
struct AtCpuLevel {
    F f;
    void operator()(size_t begin, size_t end) const {
        at_cpu_level([&] { f(begin, end); });
    }
};
template <class F>
AtCpuLevel<F> leveled(F&& f) {
    return {std::forward<F>(f)};
}

}  // namespace tvk
