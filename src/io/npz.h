// NPZ archives: ZIP archives of NPY images, one member per array.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/record.h"
#include "io/files.h"
#include "io/npy.h"

namespace tvk {

// The member name of an array name: the name itself when it ends with ".npy", else name + ".npy".
std::string npz_member_name(const std::string& name);

// An archive planned member by member, then written to its file at once: every member is
// checked and measured before the file is touched (OutputFile: a failure leaves a regular
// target as it was). Members stored uncompressed, dated 1980-01-01 00:00:00, with ZIP64
// fields where a size or an offset needs them.
class NpzWriter {
    struct Entry {
        std::string name;
        std::string local;  // the member's local header
        NpyImage image;
        uint32_t crc;
        uint64_t size, offset;
    };
    uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    std::unordered_set<std::string> names_;

public:
    // A member; `a` must stay as it is until save(). ValueError "Duplicate member name:
    // <name>" for a name already added, and for a name or a header too long to be written.
    void add(const std::string& member, const NdArray& a);
    void save(const std::string& path) const;
};

// (key, array) for each member whose name ends with ".npy", in archive order; names are
// the stored ones exactly and may repeat. Each member is read as a stream: its NPY header
// first, checked against the member's declared size, then its data straight into the array.
// A damaged archive, a member that fails its CRC-32 check or that is not exactly an NPY
// image is ValueError naming it; a member that memory cannot hold is MemoryError naming it.
// An interrupt ends the load between two members, or two chunks of one.
std::vector<std::tuple<std::string, NdArray>> load_npz(const std::string& path);
// The same from an archive in memory.
std::vector<std::tuple<std::string, NdArray>> load_npz_bytes(std::string_view bytes);

}  // namespace tvk
