// Any bytes as a text file, with and without a delimiter, from memory and through load_text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "fuzz_files.h"
#include "io/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz_scratch_path("input.txt");
    for (const std::optional<std::string>& d : {std::optional<std::string>{}, std::optional<std::string>{","},
                                                std::optional<std::string>{""}}) {
        try {
            tvk::parse_text(text, d, size % 3);
        } catch (const tvk::Error&) {
        }
    }
    fuzz_write_file(path, text);
    try {
        tvk::load_text(path, std::nullopt, 0);
    } catch (const tvk::Error&) {
    }
    return 0;
}
