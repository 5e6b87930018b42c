#include "random/fill.h"

namespace tvk::random {

size_t sample_count(const Shape& shape) {
    uint64_t n = 1;
    bool empty = false;
    for (size_t d : shape) {
        if (d == 0) {
            empty = true;
            continue;
        }
        if (__builtin_mul_overflow(n, uint64_t(d), &n) || n > uint64_t(INT64_MAX)) throw ShapeError(ShapeKind::Overflow);
    }
    return empty ? 0 : size_t(n);
}

}  // namespace tvk::random
