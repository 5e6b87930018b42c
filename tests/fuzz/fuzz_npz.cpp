// Any bytes as an NPZ archive.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "io/npz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tvk::load_npz_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tvk::Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
