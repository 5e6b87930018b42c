// NPZ archives: ZIP archives of NPY images, one member per array.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/array.h"

namespace tvk {

// The member name of an array name: the name itself when it ends with ".npy", else name + ".npy".
std::string npz_member_name(const std::string& name);

// Collects members in memory and writes the finished archive over `path` in one step;
// an archive dropped unfinished leaves `path` untouched.
class NpzWriter {
    struct Impl;
    Impl* impl_;

public:
    NpzWriter();
    NpzWriter(const NpzWriter&) = delete;
    NpzWriter& operator=(const NpzWriter&) = delete;
    ~NpzWriter();
    // Stored uncompressed, dated 1980-01-01 00:00:00; a repeated name is ValueError.
    void add(const std::string& member, std::string content);
    void write_to(const std::string& path);
};

// (key, array) for each member whose name ends with ".npy" and whose content is an NPY
// image, in archive order. Members are read with bounded sizes and checked against their
// CRC-32; a damaged archive or member is ValueError.
std::vector<std::pair<std::string, Array>> load_npz(const std::string& path);
// The same from an archive in memory.
std::vector<std::pair<std::string, Array>> load_npz_bytes(std::string_view bytes);

}  // namespace tvk
