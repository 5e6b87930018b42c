// NPZ archives: ZIP archives of NPY images, one member per array.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/record.h"
#include "io/files.h"

namespace tvk {

// The member name of an array name: the name itself when it ends with ".npy", else name + ".npy".
std::string npz_member_name(const std::string& name);

// Writes an archive member by member straight to its file (OutputFile: a failure before
// finish() leaves a regular target as it was): members stored uncompressed, dated
// 1980-01-01 00:00:00, with ZIP64 fields where a size or an offset needs them.
class NpzWriter {
    struct Entry {
        std::string name;
        uint32_t crc;
        uint64_t size, offset;
    };
    OutputFile file_;
    uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    std::unordered_set<std::string> names_;

    void put(std::string_view bytes);

public:
    explicit NpzWriter(const std::string& path) : file_(path) {}
    // ValueError "Duplicate member name: <name>" for a name already written.
    void add(const std::string& member, const NdArray& a);
    void finish();
};

// (key, array) for each member whose name ends with ".npy", in archive order. Each member
// is read as a stream: its NPY header first, checked against the member's declared size,
// then its data straight into the array. A damaged archive, a member that fails its CRC-32
// check or that is not exactly an NPY image is ValueError naming it.
std::vector<std::pair<std::string, NdArray>> load_npz(const std::string& path);
// The same from an archive in memory.
std::vector<std::pair<std::string, NdArray>> load_npz_bytes(std::string_view bytes);

}  // namespace tvk
