// The comparison and logic group, and the ndarray truth-test methods. The module
// functions stay attached to the interpreter; the engine alone decides whether the
// element work of a large result goes to the pool. Only the real parts take part, and
// every result is real.
#include "logic/comparison_rules.h"
#include "logic/folds.h"
#include "logic/predicates.h"
#include "python/families.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

Array isclose_entry(const Array& a, const Array& b, Optional<double, 1e-05> rtol, Optional<double, 1e-08> atol) {
    return broadcast_apply(a, b, IsClose{atol, rtol});
}

const Row functions[] = {
    function<"greater", two_operand<Greater>, "x1", "x2">(),
    function<"less", two_operand<Less>, "x1", "x2">(),
    function<"equal", two_operand<Equal>, "x1", "x2">(),
    function<"not_equal", two_operand<NotEqual>, "x1", "x2">(),
    function<"greater_equal", two_operand<GreaterEqual>, "x1", "x2">(),
    function<"less_equal", two_operand<LessEqual>, "x1", "x2">(),
    function<"logical_and", two_operand<LogicalAnd>, "x1", "x2">(),
    function<"logical_or", two_operand<LogicalOr>, "x1", "x2">(),
    function<"logical_xor", two_operand<LogicalXor>, "x1", "x2">(),
    function<"isclose", isclose_entry, "a", "b", "rtol", "atol">(),
    function<"allclose", allclose_kernel, "a", "b", "rtol", "atol">(),
    function<"array_equal", array_equal_kernel, "a", "b">(),
    function<"all", all_kernel_iter, "a">(),
    function<"any", any_kernel_iter, "a">(),
    function<"isnan", one_operand<IsNan>, "x">(),
    function<"isinf", one_operand<IsInf>, "x">(),
    function<"isfinite", one_operand<IsFinite>, "x">(),
    function<"maximum", two_operand<Maximum>, "x1", "x2">(),
    function<"minimum", two_operand<Minimum>, "x1", "x2">(),
};

const Row methods[] = {
    method<"all", all_kernel_iter>(),
    method<"any", any_kernel_iter>(),
};

}  // namespace

Group logic_group() { return {"logic", functions, methods}; }

}  // namespace tvk::py
