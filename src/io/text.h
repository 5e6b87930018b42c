// Delimited text files: one line per row of numbers.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"
#include "io/files.h"

namespace tvk {

// Each value as the integer it truncates to (saturating, NaN 0) when `fmt` holds "%d" or
// "%i", else in the shortest exponent form ("1e0", "-2.5e0", "NaN", "-inf"). A complex
// array is refused (ValueError): text holds one number per cell.
void save_text(const std::string& path, const NdArray& a, const std::string& fmt, const std::string& delimiter);
// The numbers of the lines from `skiprows` on (a line ends at "\n", "\r\n" or a lone "\r";
// after a byte-order mark; blank lines and lines starting with "#" skipped): rows of one
// value each give a 1-dimensional array, rows of one length a 2-dimensional one; rows of
// different lengths, and a cell that is not a number (named by its line and column, from
// 1), are ValueError. The text is read in chunks of `chunk_bytes` with a check for an
// interrupt between two of them, whatever the length of its lines; a line, a character, a
// number or a "\r\n" pair may run across chunks.
Array read_text(ByteSource& source, const std::optional<std::string>& delimiter, uint64_t skiprows,
                size_t chunk_bytes = IO_CHUNK_BYTES);
// The same from a file, and over text already in memory.
Array load_text(const std::string& path, const std::optional<std::string>& delimiter, uint64_t skiprows);
Array parse_text(std::string_view text, const std::optional<std::string>& delimiter, uint64_t skiprows,
                 size_t chunk_bytes = IO_CHUNK_BYTES);

}  // namespace tvk
