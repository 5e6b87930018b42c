// The arithmetic group: add, subtract, multiply, divide, power, mod_.
#include "mathematics/arithmetic.h"
#include "python/families.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// +, -, * and / take the complex path when either operand is complex; the others read
// the real parts only.
const Row defs[] = {
    function<"add", two_operand<Add, Parts::Complex>, "x1", "x2">(),
    function<"subtract", two_operand<Subtract, Parts::Complex>, "x1", "x2">(),
    function<"multiply", two_operand<Multiply, Parts::Complex>, "x1", "x2">(),
    function<"divide", two_operand<Divide, Parts::Complex>, "x1", "x2">(),
    function<"power", two_operand<Power>, "x1", "x2">(),
    function<"mod_", two_operand<Remainder>, "x1", "x2">(),
};

}  // namespace

void register_arithmetic_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
