// The arithmetic group: add, subtract, multiply, divide, power, mod_.
#include "core/binary.h"
#include "python/binding.h"
#include "core/complex_binary.h"
#include "python/groups.h"
#include "mathematics/arithmetic.h"

namespace tvk::py {
namespace {

// +, -, * and / take the complex path when either operand is complex.
template <class Rule>
NdArray basic(const NdArray& x1, const NdArray& x2) {
    if (x1.imag || x2.imag) return complex_binary<Rule>(x1, x2);
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{}));
}

// The others read the real parts only and give a real result.
template <class Rule>
NdArray real_parts(const NdArray& x1, const NdArray& x2) {
    return NdArray(broadcast_apply(x1.data, x2.data, Rule{}));
}

const Row defs[] = {
    function<"add", basic<Add>, "x1", "x2">(),
    function<"subtract", basic<Subtract>, "x1", "x2">(),
    function<"multiply", basic<Multiply>, "x1", "x2">(),
    function<"divide", basic<Divide>, "x1", "x2">(),
    function<"power", real_parts<Power>, "x1", "x2">(),
    function<"mod_", real_parts<Remainder>, "x1", "x2">(),
};

}  // namespace

void register_arithmetic_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
