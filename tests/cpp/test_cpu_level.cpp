// The choice of the kernels' CPU level: from the CPU's features, forced lower (never
// higher) by TAVELKIN_CPU_LEVEL.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cpu_level.h"

using namespace tvk;

// Each row gives a forced name, the level the CPU supports and the level wanted. A known name can
// lower the choice but is capped by the CPU, so x86-64-v4 on a V3 machine stays V3. A null, empty,
// unknown or wrongly cased name leaves the supported level as it is.
TEST(CpuLevel, ForcedLevelsNeverExceedTheCpu) {
    struct Case {
        const char* forced;
        CpuLevel supported, want;
    } cases[] = {
        {nullptr, CpuLevel::V4, CpuLevel::V4},         {"x86-64", CpuLevel::V4, CpuLevel::Baseline},
        {"x86-64-v3", CpuLevel::V4, CpuLevel::V3},     {"x86-64-v4", CpuLevel::V4, CpuLevel::V4},
        {"x86-64-v4", CpuLevel::V3, CpuLevel::V3},     {"x86-64-v3", CpuLevel::Baseline, CpuLevel::Baseline},
        {"", CpuLevel::V3, CpuLevel::V3},              {"avx512", CpuLevel::V4, CpuLevel::V4},
        {"X86-64", CpuLevel::V3, CpuLevel::V3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_cpu_level(c.forced, c.supported), c.want) << (c.forced ? c.forced : "(unset)");
}

TEST(CpuLevel, TheProcessRunsTheLevelItsEnvironmentPicks) {
    EXPECT_EQ(cpu_level(), choose_cpu_level(std::getenv("TAVELKIN_CPU_LEVEL"), supported_cpu_level()));
    // With V4 supported nothing is capped, so each level's name must read back as that same level.
    for (CpuLevel level : {CpuLevel::Baseline, CpuLevel::V3, CpuLevel::V4})
        EXPECT_EQ(choose_cpu_level(cpu_level_name(level), CpuLevel::V4), level);
}
