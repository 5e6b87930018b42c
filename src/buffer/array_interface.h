// The element bytes of an array-interface description: every element in logical
// order, converted to the item type that a type string such as "<f8" names.
#pragma once
#include <functional>
#include <string>

#include "core/array.h"

namespace tvk {

// Where the bytes go: asked once, for their exact count, after the type string is
// known good; returns room for that many.
using ByteBuffer = std::function<char*(size_t)>;

// ValueError "invalid array interface typestr" for a malformed type string, and
// "unsupported array interface typestr" for a kind or size without a conversion
// (judged per element: an array without elements accepts any well-formed string).
void array_interface_bytes(const Array& x, const std::string& typestr, const ByteBuffer& buffer);
// The same bytes in a string.
std::string array_interface_bytes(const Array& x, const std::string& typestr);

// The array of `shape` read from the items of n bytes at p: ValueError "invalid array
// interface typestr", then "buffer smaller than shape requires", then (with at least one
// item) "unsupported array interface typestr". Bytes after the items are ignored.
Array array_from_typed_bytes(const char* p, size_t n, const std::string& typestr, const Shape& shape);

}  // namespace tvk
