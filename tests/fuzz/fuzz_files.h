// A scratch file for the fuzz targets that drive the file paths of the readers and writers:
// in memory where the system offers it (/dev/shm), so that flushing costs nothing, and
// removed when the target exits (memory that /dev/shm would otherwise keep).
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

inline std::string fuzz_scratch_path(const char* name) {
    static std::vector<std::string> made;
    if (made.empty())
        std::atexit([] {
            for (const std::string& p : made) std::remove(p.c_str());
        });
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    made.push_back(std::string(dir) + "/tavelkin-fuzz-" + std::to_string(getpid()) + "-" + name);
    return made.back();
}

inline void fuzz_write_file(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
