// The math group.
#include "core/binary.h"
#include "python/binding.h"
#include "python/groups.h"
#include "mathematics/arithmetic.h"

namespace tvk::py {
namespace {

// Two-operand functions on the real parts; the result is real.
template <class Rule>
NdArray real_parts(const NdArray& x1, const NdArray& x2) {
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{}));
}

const Row defs[] = {
    function<"gcd", real_parts<Gcd>, "x1", "x2">(),
    function<"lcm", real_parts<Lcm>, "x1", "x2">(),
};

}  // namespace

void register_math_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
