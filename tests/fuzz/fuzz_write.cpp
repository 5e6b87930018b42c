// Arrays of any shape, memory order, element type and values through each writer and back
// through its reader, by the file paths: the same shape and the same bits (text, which
// holds real 2-dimensional tables: the same values).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "fuzz_files.h"
#include "io/npy.h"
#include "io/npz.h"
#include "io/text.h"

namespace {

// Reads past the end yield zeros, so an input of any length, even an empty one, still gives a
// complete shape and all its values.
struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    // Takes eight bytes, most significant first, so every bit pattern can occur, NaNs and
    // infinities included; 3F F0 followed by the end of input gives 1.0.
    double value() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
};

// For a transposed part the values fill the reversed shape and the transpose restores the
// requested one: {2, 3} is filled as {3, 2}.
tvk::Array make_part(Bytes& in, const tvk::Shape& shape, bool transposed) {
    tvk::Shape stored = shape;
    std::reverse(stored.begin(), stored.end());
    const tvk::Shape& s = transposed ? stored : shape;
    std::vector<double> values(tvk::checked_size(s));
    for (double& v : values) v = in.value();
    tvk::Array a = tvk::Array::from_vector(s, values);
    return transposed ? a.transposed() : std::move(a);
}

// Comparing bytes tells -0.0 from 0.0 and one NaN payload from another, which == cannot do.
bool same_bits(const tvk::Array& a, const tvk::Array& b) {
    if (a.shape() != b.shape()) return false;
    std::vector<double> x = a.to_vector(), y = b.to_vector();
    return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

void check_same(const tvk::NdArray& a, const tvk::NdArray& b) {
    // The flags are compared first, so imag is dereferenced only when both arrays have one.
    if (!same_bits(a.data, b.data) || a.is_complex() != b.is_complex() || (a.is_complex() && !same_bits(*a.imag, *b.imag)))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string npy = fuzz_scratch_path("out.npy"), npz = fuzz_scratch_path("out.npz"),
                             txt = fuzz_scratch_path("out.txt");
    Bytes in{data, size};
    // Rank is 0 to 4 and each dimension 0 to 6, so empty arrays occur and a part holds at most
    // 1296 values.
    tvk::Shape shape(in.byte() % 5);
    for (size_t& d : shape) d = in.byte() % 7;
    uint8_t flags = in.byte();
    bool complex = flags & 1, transposed = flags & 2;
    tvk::NdArray a(make_part(in, shape, transposed));
    if (complex) a.imag = make_part(in, shape, transposed);

    tvk::save_npy(npy, a);
    check_same(a, tvk::load_npy(npy));

    tvk::NpzWriter archive;
    archive.add("x.npy", a);
    archive.add("y.npy", a);
    archive.save(npz);
    auto members = tvk::load_npz(npz);
    // Members come back in the order added, without the .npy suffix.
    if (members.size() != 2 || std::get<0>(members[0]) != "x" || std::get<0>(members[1]) != "y") __builtin_trap();
    for (auto& m : members) check_same(a, std::get<1>(m));

    if (!complex && shape.size() == 2 && shape[0] > 0 && shape[1] > 1) {
        // 19 significant digits exceed the 17 that a double needs to survive decimal text.
        tvk::save_text(txt, a, "%.18e", ",");
        tvk::Array back = tvk::load_text(txt, std::string(","), 0);
        std::vector<double> x = a.data.to_vector(), y = back.to_vector();
        if (back.shape() != shape) __builtin_trap();
        // Any NaN matches any other here, but the sign of zero must survive.
        for (size_t i = 0; i < x.size(); ++i)
            if (!(x[i] == y[i] && std::signbit(x[i]) == std::signbit(y[i])) && !(std::isnan(x[i]) && std::isnan(y[i])))
                __builtin_trap();
    }
    return 0;
}
