// Any bytes as an NPZ archive, from memory and as a file through load_npz.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "fuzz_files.h"
#include "io/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz_scratch_path("input.npz");
    try {
        tvk::load_npz_bytes(bytes);
    } catch (const tvk::Error&) {
    } catch (const std::bad_alloc&) {
    }
    fuzz_write_file(path, bytes);
    try {
        tvk::load_npz(path);
    } catch (const tvk::Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
