// The bitwise group: the two-operand functions on the shared engine, the one-operand
// maps and binary_repr. Attached to the interpreter throughout; the engine alone
// decides whether the element work of a large result goes to the pool.
#include "bitwise/binary_repr.h"
#include "bitwise/bitwise_rules.h"
#include "core/binary.h"
#include "core/unary.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// Only the real parts take part, and every result is real.
template <class Rule>
Array pairwise(const NdArray& x1, const NdArray& x2) {
    return broadcast_apply(x1.data, x2.data, Rule{});
}

template <class Rule>
Array elementwise(const NdArray& x) {
    return map_unary(x.data, Rule{}, Cost::Cheap);
}

std::string binary_repr(int64_t num, Nullable<uint64_t> width) { return binary_repr_text(num, width.value); }

const Row functions[] = {
    function<"invert", elementwise<Invert>, "x">(),
    function<"bitwise_and", pairwise<BitwiseAnd>, "x1", "x2">(),
    function<"bitwise_or", pairwise<BitwiseOr>, "x1", "x2">(),
    function<"bitwise_xor", pairwise<BitwiseXor>, "x1", "x2">(),
    function<"bitwise_not", elementwise<BitwiseNot>, "x">(),
    function<"left_shift", pairwise<LeftShift>, "x1", "x2">(),
    function<"right_shift", pairwise<RightShift>, "x1", "x2">(),
    function<"binary_repr", binary_repr, "num", "width">(),
};

}  // namespace

void register_bitwise_functions(PyObject* module) { add_functions(module, functions); }

}  // namespace tvk::py
