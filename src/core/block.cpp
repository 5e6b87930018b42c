#include "core/block.h"

#include <cstring>

#include "core/numbers.h"

namespace tvk {

Array array_from_block(const Shape& shape, const Strides& strides, const void* bytes, size_t nbytes) {
    const size_t n = checked_size(shape);
    auto refuse = [] { throw_value_error("array data does not match its shape and strides"); };
    if (strides.size() != shape.size() || nbytes != n * sizeof(double)) refuse();
    if (n <= 1) {
        Array out = Array::uninitialized(shape);
        if (n) std::memcpy(out.origin(), bytes, nbytes);
        return out;
    }
    // A dense layout steps by at most n; bounding the steps first keeps every product below in range.
    for (ptrdiff_t s : strides)
        if (magnitude(s) > n) refuse();
    Array probe(Storage(), shape, strides, 0);
    if (!probe.is_dense()) refuse();
    // The first index sits past the far ends of the axes that step backwards.
    ptrdiff_t offset = 0;
    for (size_t i = 0; i < shape.size(); ++i)
        if (strides[i] < 0) offset -= strides[i] * ptrdiff_t(shape[i] - 1);
    Storage storage = Storage::uninitialized(n);
    copy_elements(storage.data(), bytes, n);
    return Array(std::move(storage), shape, strides, offset);
}

}  // namespace tvk
