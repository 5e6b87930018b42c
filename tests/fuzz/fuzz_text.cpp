// Any bytes as a text file, with and without a delimiter, from memory and through load_text.
// Read in small chunks of a size the input picks, the text must give what it gives whole:
// the same values, bit for bit, or the same error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "fuzz_files.h"
#include "io/text.h"

namespace {

std::string outcome(std::string_view text, const std::optional<std::string>& delimiter, uint64_t skiprows, size_t chunk) {
    try {
        tvk::Array a = tvk::parse_text(text, delimiter, skiprows, chunk);
        std::string s(reinterpret_cast<const char*>(a.shape().data()), a.ndim() * sizeof(size_t));
        for (double v : a.to_vector()) s.append(reinterpret_cast<const char*>(&v), sizeof v);
        return s;
    } catch (const tvk::Error& e) {
        return std::string("error ") + e.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string path = fuzz_scratch_path("input.txt");
    size_t chunk = 1 + (size ? data[size - 1] % 13 : 0);
    for (const std::optional<std::string>& d : {std::optional<std::string>{}, std::optional<std::string>{","},
                                                std::optional<std::string>{""}, std::optional<std::string>{" ;"}}) {
        if (outcome(text, d, size % 3, chunk) != outcome(text, d, size % 3, size + 1)) __builtin_trap();
    }
    fuzz_write_file(path, text);
    try {
        tvk::load_text(path, std::nullopt, 0);
    } catch (const tvk::Error&) {
    }
    return 0;
}
