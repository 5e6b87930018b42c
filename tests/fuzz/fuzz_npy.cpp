// Any bytes as an NPY image: the reader either gives an array or throws.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.h"
#include "io/npy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tvk::decode_npy_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const tvk::Error&) {
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
