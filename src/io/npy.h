// The NPY format: the writer's exact bytes (version 1.0, '<f8' or '<c16') and a reader
// that takes the header as the literal dictionary it is and refuses any that does not
// describe an array of 8-byte floats or 16-byte complex numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"
#include "io/files.h"

namespace tvk {

inline constexpr char NPY_MAGIC[] = "\x93NUMPY";  // 6 bytes
inline constexpr size_t NPY_HEADER_ALIGN = 64;

// Magic, version 1.0, header length and header text of an array of `shape`; ValueError
// when the header would not fit its 16-bit length.
std::string npy_preamble(const Shape& shape, bool complex);
// An array's NPY image, ready to be written: its preamble (ValueError where the header
// does not fit) made at once, and writing it allocates nothing, so that a writer can make
// every buffer before it touches its file.
class NpyImage {
    const NdArray* a_;
    std::string preamble_;

public:
    explicit NpyImage(const NdArray& a);
    uint64_t size() const;
    // The doubles of the buffer that carries a strided or complex array's elements in
    // chunks (none for a real array that lies in row-major order).
    size_t buffer_doubles() const;
    // The preamble, then the elements in row-major order of their logical indices (a complex
    // element as its real and imaginary parts), through `buffer` (buffer_doubles() of them),
    // with out.checkpoint() between chunks.
    void write(ByteSink& out, double* buffer) const;
};

struct NpyHeader {
    Shape shape;
    bool fortran_order = false;
    bool big_endian = false;
    bool complex = false;
    size_t count = 0;         // elements
    uint64_t data_bytes = 0;  // count times the element's size
};
// The header text read as data: exactly the keys 'descr', 'fortran_order' and 'shape'
// with sound values, else ValueError quoting it; ShapeError Overflow when the shape's
// sizes do not fit.
NpyHeader parse_npy_header(std::string_view text);

// The most memory this process can ever be given, asked of the system (the machine, the
// container's limit, the address-space limit) the first time a load needs it and kept for
// the rest of that load: an archive's members share one answer.
class MemoryReach {
    std::optional<uint64_t> bytes_;

public:
    // MemoryError when `bytes` of data are more than the process can hold: an overcommitting
    // kernel would grant the mapping and end the process while it fills.
    void check(uint64_t bytes);
};

// The array of an NPY image read from `in`. A source that ends before the data does is
// "failed to fill whole buffer"; with `exact`, data beyond what the header declares is
// refused too (an archive member must be exactly its image). The header is read in chunks
// with a check for an interrupt between them, and keeps only what its parser reads.
NdArray read_npy(ByteSource& in, bool exact, MemoryReach& reach);

void save_npy(const std::string& path, const NdArray& a);
NdArray load_npy(const std::string& path);

}  // namespace tvk
