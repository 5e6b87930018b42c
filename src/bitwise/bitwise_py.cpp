// The bitwise group: the two-operand functions on the shared engine, the one-operand
// maps and binary_repr. Attached to the interpreter throughout; the engine alone
// decides whether the element work of a large result goes to the pool. Only the real
// parts take part, and every result is real.
#include "bitwise/binary_repr.h"
#include "bitwise/bitwise_rules.h"
#include "python/families.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

std::string binary_repr_entry(int64_t num, OrNone<uint64_t> width) { return binary_repr_text(num, width); }

const Row functions[] = {
    function<"invert", one_operand<Invert>, "x">(),
    function<"bitwise_and", two_operand<BitwiseAnd>, "x1", "x2">(),
    function<"bitwise_or", two_operand<BitwiseOr>, "x1", "x2">(),
    function<"bitwise_xor", two_operand<BitwiseXor>, "x1", "x2">(),
    function<"bitwise_not", one_operand<BitwiseNot>, "x">(),
    function<"left_shift", two_operand<LeftShift>, "x1", "x2">(),
    function<"right_shift", two_operand<RightShift>, "x1", "x2">(),
    function<"binary_repr", binary_repr_entry, "num", "width">(),
};

}  // namespace

Group bitwise_group() { return {"bitwise", functions}; }

}  // namespace tvk::py
