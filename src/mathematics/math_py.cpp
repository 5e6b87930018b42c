// The math group.
#include "core/binary.h"
#include "python/binding.h"
#include "python/groups.h"
#include "mathematics/arithmetic.h"
#include "mathematics/binary_rules.h"
#include "mathematics/special_py.h"

namespace tvk::py {
namespace {

// Two-operand functions on the real parts; the result is real.
template <class Rule>
NdArray real_parts(const NdArray& x1, const NdArray& x2) {
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{}));
}

const Row defs[] = {
    function<"arctan2", real_parts<Arctan2>, "y", "x">(),
    function<"hypot", real_parts<Hypot>, "x1", "x2">(),
    function<"gcd", real_parts<Gcd>, "x1", "x2">(),
    function<"lcm", real_parts<Lcm>, "x1", "x2">(),
    function<"nextafter", real_parts<Nextafter>, "x1", "x2">(),
    function<"copysign", real_parts<Copysign>, "x1", "x2">(),
    function<"ldexp", real_parts<Ldexp>, "x1", "x2">(),
    function<"cross", cross_entry, "a", "b">(),
    function<"frexp", frexp_entry, "x">(
        detached, "逐元素返回 (尾数, 指数)；指数以 64 位浮点数承载，由 Python 端再包装为 64 位整数；两者均保持输入的形状。"),
    function<"i0", i0_entry, "x">(detached),
    function<"interp", interp_entry, "x", "xp", "fp", "left", "right">(detached),
    function<"convolve", convolve_entry, "a", "v", "mode">(detached),
    function<"correlate", correlate_entry, "a", "v", "mode">(detached),
};

}  // namespace

void register_math_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
