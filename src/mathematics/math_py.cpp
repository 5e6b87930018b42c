// The math group.
#include "lib/binary.h"
#include "lib/binding.h"
#include "lib/groups.h"
#include "mathematics/arithmetic.h"

namespace tvk::py {
namespace {

// Two-operand functions on the real parts; the result is real.
template <class Rule>
NdArray real_parts(const NdArray& x1, const NdArray& x2) {
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{}));
}

PyMethodDef defs[] = {
    function<"gcd", real_parts<Gcd>, "x1", "x2">("gcd(x1, x2)\n--\n\n"),
    function<"lcm", real_parts<Lcm>, "x1", "x2">("lcm(x1, x2)\n--\n\n"),
};

}  // namespace

void register_math_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
