// Any bytes as an NPY image, from memory (as an archive member, exactly its size) and as a
// file through load_npy: the reader either gives an array or throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "fuzz_files.h"
#include "io/npy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz_scratch_path("input.npy");
    try {
        tvk::MemorySource source(bytes);
        tvk::MemoryReach reach;
        tvk::read_npy(source, true, reach);
    } catch (const tvk::Error&) {
    } catch (const std::bad_alloc&) {
    }
    fuzz_write_file(path, bytes);
    try {
        tvk::load_npy(path);
    } catch (const tvk::Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
