/*
 * Counts a sample shape's elements, reporting failures as the Overflow kind.
 */
#include "random/fill.h"

namespace tvk::random {

size_t sample_count(const Shape& shape) { return array_size(shape, ShapeKind::Overflow); }

}  // namespace tvk::random
