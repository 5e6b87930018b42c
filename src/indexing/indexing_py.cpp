// The ndarray methods that select, repeat and overwrite elements.
#include "indexing/selection.h"
#include "python/groups.h"
#include "python/ndarray_methods.h"

namespace tvk::py {
namespace {

Array method_repeat(const NdArray& a, uint64_t repeats, std::optional<int64_t> axis) {
    return repeat(a, repeats, axis);
}
Array method_take(const NdArray& a, const NdArray& indices, Nullable<int64_t> axis) {
    return take(a, indices, axis.value);
}

void method_resize(ArrayObject* self, Object new_shape) {
    ExclusiveBorrow borrow(self);
    Shape shape = parse_shape_arg(new_shape);
    refuse_while_exported(self);
    resize(borrow.get(), shape);
}

const Row methods[] = {
    method<"repeat", method_repeat, "repeats", "axis">(),
    method<"fill", fill, "value">(),
    method<"take", method_take, "indices", "axis">(),
    method<"put", put, "indices", "values">(),
    method<"resize", method_resize, "new_shape">(),
};

}  // namespace

std::span<const Row> indexing_methods() { return methods; }

}  // namespace tvk::py
