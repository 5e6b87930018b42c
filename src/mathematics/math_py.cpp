// The math group.
#include "core/binary.h"
#include "mathematics/arithmetic.h"
#include "mathematics/binary_rules.h"
#include "mathematics/math_rows_py.h"
#include "mathematics/special_py.h"
#include "python/binding.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// Two-operand functions on the real parts; the result is real.
template <class Rule>
NdArray real_parts(const NdArray& x1, const NdArray& x2) {
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{}));
}

}  // namespace

void register_math_functions(PyObject* module) {
    namespace m = math_rows;
    // The group's order; rows defined in other files are copied in at the first call, after
    // every file's rows are made.
    static const Row defs[] = {
        m::sin, m::cos, m::tan, m::sqrt, m::exp, m::log, m::log10, m::log2, m::log1p, m::abs,
        m::cosh, m::sinh, m::tanh, m::acosh, m::asinh, m::atanh, m::asin, m::acos, m::atan, m::expm1,
        m::trunc, m::fix, m::square, m::cbrt, m::sign, m::reciprocal, m::floor, m::ceil, m::round,
        function<"arctan2", real_parts<Arctan2>, "y", "x">(),
        m::deg2rad, m::rad2deg,
        function<"hypot", real_parts<Hypot>, "x1", "x2">(),
        function<"gcd", real_parts<Gcd>, "x1", "x2">(),
        function<"lcm", real_parts<Lcm>, "x1", "x2">(),
        function<"nextafter", real_parts<Nextafter>, "x1", "x2">(),
        function<"copysign", real_parts<Copysign>, "x1", "x2">(),
        function<"ldexp", real_parts<Ldexp>, "x1", "x2">(),
        m::signbit, m::rint, m::spacing, m::sinc, m::heaviside, m::clip,
        function<"cross", cross_entry, "a", "b">(),
        function<"frexp", frexp_entry, "x">(
            detached, "逐元素返回 (尾数, 指数)；指数以 64 位浮点数承载，由 Python 端再包装为 64 位整数；两者均保持输入的形状。"),
        function<"i0", i0_entry, "x">(detached),
        function<"interp", interp_entry, "x", "xp", "fp", "left", "right">(detached),
        function<"convolve", convolve_entry, "a", "v", "mode">(detached),
        function<"correlate", correlate_entry, "a", "v", "mode">(detached),
    };
    add_functions(module, defs);
}

}  // namespace tvk::py
