// The NPY format, version 1.0: the writer's exact bytes and a reader that takes the
// header as data (a shape, an element type, an axis order), never as code.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/array.h"

namespace tvk {

inline constexpr char NPY_MAGIC[] = "\x93NUMPY";  // 6 bytes
inline constexpr size_t NPY_HEADER_ALIGN = 64;

// Magic, version 1.0, header length and header text of an array of `shape`; ValueError
// when the header would not fit its 16-bit length.
std::string npy_preamble(const Shape& shape);
// The whole image of an array's elements (row-major order of the logical indices).
std::string encode_npy(const Array& data);

// The lengths a header gives: the first "shape" and the first parentheses after it; pieces
// that are not unsigned decimal numbers are skipped.
Shape npy_shape_from_header(std::string_view text);

struct NpyHeader {
    Shape shape;
    bool fortran_order = false;
    bool big_endian = false;
    size_t count = 0;  // elements
};
// The header read as data: ValueError for an element type other than the 8-byte float;
// ShapeError Overflow when the element count or its bytes overflow.
NpyHeader parse_npy_header(std::string_view text);
// The array of a header from exactly count * 8 bytes.
Array npy_array(const NpyHeader& h, Storage bytes);

void save_npy(const std::string& path, const Array& data);
Array load_npy(const std::string& path);
// The array of a whole NPY image, or nothing when the bytes are not one (too short, wrong
// magic, a header past the end); ValueError when its data is shorter than its shape needs.
std::optional<Array> decode_npy_bytes(std::string_view content);

}  // namespace tvk
