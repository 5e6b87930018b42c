// The comparison and logic group, and the ndarray truth-test methods. The module
// functions stay attached to the interpreter; the engine alone decides whether the
// element work of a large result goes to the pool.
#include "core/binary.h"
#include "core/unary.h"
#include "logic/comparison_rules.h"
#include "logic/folds.h"
#include "logic/predicates.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// Only the real parts take part, and every result is real.
template <class Rule>
Array pairwise(const NdArray& x1, const NdArray& x2) {
    return broadcast_apply(x1.data, x2.data, Rule{});
}

Array isclose(const NdArray& a, const NdArray& b, Default<double, 1e-05> rtol, Default<double, 1e-08> atol) {
    return broadcast_apply(a.data, b.data, IsClose{atol, rtol});
}

template <class Test>
Array element_test(const NdArray& x) {
    return map_unary(x.data, Test{}, Cost::Cheap);
}

bool allclose(const NdArray& a, const NdArray& b, double rtol, double atol) {
    return allclose_kernel(a.data, b.data, rtol, atol);
}
bool array_equal(const NdArray& a, const NdArray& b) { return array_equal_kernel(a.data, b.data); }
bool all(const NdArray& a) { return all_kernel_iter(a.data); }
bool any(const NdArray& a) { return any_kernel_iter(a.data); }

const Row functions[] = {
    function<"greater", pairwise<Greater>, "x1", "x2">(),
    function<"less", pairwise<Less>, "x1", "x2">(),
    function<"equal", pairwise<Equal>, "x1", "x2">(),
    function<"not_equal", pairwise<NotEqual>, "x1", "x2">(),
    function<"greater_equal", pairwise<GreaterEqual>, "x1", "x2">(),
    function<"less_equal", pairwise<LessEqual>, "x1", "x2">(),
    function<"logical_and", pairwise<LogicalAnd>, "x1", "x2">(),
    function<"logical_or", pairwise<LogicalOr>, "x1", "x2">(),
    function<"logical_xor", pairwise<LogicalXor>, "x1", "x2">(),
    function<"isclose", isclose, "a", "b", "rtol=1e-05", "atol=1e-08">(),
    function<"allclose", allclose, "a", "b", "rtol", "atol">(),
    function<"array_equal", array_equal, "a", "b">(),
    function<"all", all, "a">(),
    function<"any", any, "a">(),
    function<"isnan", element_test<IsNan>, "x">(),
    function<"isinf", element_test<IsInf>, "x">(),
    function<"isfinite", element_test<IsFinite>, "x">(),
    function<"maximum", pairwise<Maximum>, "x1", "x2">(),
    function<"minimum", pairwise<Minimum>, "x1", "x2">(),
};

bool method_all(const NdArray& a) { return all_kernel_iter(a.data); }
bool method_any(const NdArray& a) { return any_kernel_iter(a.data); }

const Row methods[] = {
    method<"all", method_all>(),
    method<"any", method_any>(),
};

}  // namespace

void register_logic_functions(PyObject* module) { add_functions(module, functions); }

std::span<const Row> logic_methods() { return methods; }

}  // namespace tvk::py
