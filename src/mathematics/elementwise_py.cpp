// The ndarray methods and number slots that map elements one by one.
#include "mathematics/elementwise_methods.h"
#include "mathematics/unary.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// round(a) passes no ndigits: absent, like None, is plain rounding.
Array method_round(const NdArray& a, std::optional<int32_t> ndigits) { return round_to_digits(a.data, ndigits); }
Array method_clip(const NdArray& a, double a_min, double a_max) { return part_map(a.data, Clip{a_min, a_max}); }

template <auto Op>
PyObject* unary_slot(PyObject* self) {
    return guarded([&] {
        SharedBorrow borrow(reinterpret_cast<ArrayObject*>(self));
        return to_python(Op(borrow.get()));
    });
}

const Row methods[] = {
    method<"astype", astype, "dtype">(),
    method<"conj", conjugate>(attached, "共轭（复数取反虚部；实数返回自身副本）。"),
    method<"conjugate", conjugate>(),
    method<"__round__", method_round, "ndigits">(),
    method<"clip", method_clip, "a_min", "a_max">(),
};

}  // namespace

std::span<const Row> mathematics_methods() { return methods; }

PyObject* ndarray_negative(PyObject* self) { return unary_slot<negative>(self); }
PyObject* ndarray_absolute(PyObject* self) { return unary_slot<absolute>(self); }

}  // namespace tvk::py
