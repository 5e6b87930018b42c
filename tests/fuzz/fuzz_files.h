// A scratch file for the fuzz targets that drive the file paths of the readers and writers:
// in memory where the system offers it (/dev/shm), so that flushing costs nothing.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

inline std::string fuzz_scratch_path(const char* name) {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/tavelkin-fuzz-" + std::to_string(getpid()) + "-" + name;
}

inline void fuzz_write_file(const std::string& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
