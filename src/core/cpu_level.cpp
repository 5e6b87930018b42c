#include "core/cpu_level.h"

#include <cstdlib>
#include <cstring>

namespace tvk {

CpuLevel supported_cpu_level() {
#if defined(TVK_CPU_LEVELS)
    __builtin_cpu_init();
#if defined(__clang__)
    // The features the levels' code may use (the library also checks the operating
    // system saves the wide registers).
    bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
              __builtin_cpu_supports("fma") && __builtin_cpu_supports("popcnt");
    bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
              __builtin_cpu_supports("avx512vl");
#else
    bool v3 = __builtin_cpu_supports("x86-64-v3");
    bool v4 = __builtin_cpu_supports("x86-64-v4");
#endif
    if (v4) return CpuLevel::V4;
    if (v3) return CpuLevel::V3;
#endif
    return CpuLevel::Baseline;
}

const char* cpu_level_name(CpuLevel level) {
    switch (level) {
        case CpuLevel::V4: return "x86-64-v4";
        case CpuLevel::V3: return "x86-64-v3";
        case CpuLevel::Baseline: break;
    }
    return "x86-64";
}

CpuLevel choose_cpu_level(const char* forced, CpuLevel supported) {
    if (!forced) return supported;
    for (CpuLevel level : {CpuLevel::Baseline, CpuLevel::V3, CpuLevel::V4})
        if (std::strcmp(forced, cpu_level_name(level)) == 0) return level < supported ? level : supported;
    return supported;
}

CpuLevel cpu_level() {
    static const CpuLevel chosen = choose_cpu_level(std::getenv("TAVELKIN_CPU_LEVEL"), supported_cpu_level());
    return chosen;
}

namespace {
// Chosen when the library is loaded (the module's import), before any engine runs.
[[maybe_unused]] const CpuLevel chosen_at_load = cpu_level();
}  // namespace

}  // namespace tvk
