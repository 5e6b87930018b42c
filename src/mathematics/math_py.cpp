// The math group: the maps of one value (detached, on the pool from their cost class's
// threshold) with their complex forms, the rounding, sign and clipping maps (attached),
// the two-operand functions on the real parts, and the special functions.
#include "mathematics/arithmetic.h"
#include "mathematics/binary_rules.h"
#include "mathematics/elementwise_methods.h"
#include "mathematics/special.h"
#include "mathematics/special_py.h"
#include "mathematics/unary.h"
#include "python/families.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// Short names that keep the table below to one row per line. The rows that use them are registered
// `detached`, while `sinc`, `heaviside` and `clip` name the plain `transcendental` or `cheap` and
// run attached, so change a row's cost and its `detached` mark together.
constexpr Elementwise T = transcendental_pooled, C = cheap_pooled;
// The two trailing doubles are the types of a_min and a_max, the arguments after the array;
// `NoComplexForm` has to be spelled out to reach their position. Both tables use this one entry:
// the function row names three arguments, the method row two, because the receiver stands in for
// the array.
constexpr auto clip = one_operand<Clip, cheap, NoComplexForm, double, double>;

// round(x, ndigits) takes None for plain rounding; the method's ndigits may also be absent.
Array round_entry(const Array& x, OrNone<int32_t> ndigits) { return round_to_digits(x, ndigits); }

// A type slot is a bare function pointer and can't carry state, so the operation is a template
// argument and each one gets its own function. `negative` returns a record and `absolute` a single
// array, and `to_python` takes either: for 3+4i they give -3-4i and 5.
template <auto Op>
PyObject* unary_slot(PyObject* self) {
    // The interpreter calls the slot as a C function, so no C++ exception may leave it. Everything
    // that can throw, taking the borrow included, stays inside this lambda.
    return guarded_call([&] {
        // The borrow lasts until the result has been built, so the record can't be taken
        // exclusively while `Op` reads it. If it is already held exclusively this throws, whereas
        // the arithmetic slots answer NotImplemented.
        SharedBorrow borrow(reinterpret_cast<ArrayObject*>(self));
        // The map runs attached, unlike the `abs` function row, which is registered detached.
        return to_python(Op(borrow.get()));
    });
}

// clang-format off
const Row defs[] = {
    function<"sin", one_operand<Sin, T, ComplexSin>, "x">(detached),
    function<"cos", one_operand<Cos, T, ComplexCos>, "x">(detached),
    function<"tan", one_operand<Tan, T, ComplexTan>, "x">(detached),
    function<"sqrt", one_operand<Sqrt, square_root_pooled, ComplexSqrt>, "x">(detached),
    function<"exp", one_operand<Exp, T, ComplexExp>, "x">(detached),
    function<"log", one_operand<Log, T, ComplexLog>, "x">(detached),
    function<"log10", one_operand<Log10, T, ComplexLog10>, "x">(detached),
    function<"log2", one_operand<Log2, T>, "x">(detached),
    function<"log1p", one_operand<Log1p, T>, "x">(detached),
    function<"abs", math_abs, "x">(detached),
    function<"cosh", one_operand<Cosh, T, ComplexCosh>, "x">(detached),
    function<"sinh", one_operand<Sinh, T, ComplexSinh>, "x">(detached),
    function<"tanh", one_operand<Tanh, T, ComplexTanh>, "x">(detached),
    function<"acosh", one_operand<Acosh, T>, "x">(detached),
    function<"asinh", one_operand<Asinh, T>, "x">(detached),
    function<"atanh", one_operand<Atanh, T>, "x">(detached),
    function<"asin", one_operand<Asin, T>, "x">(detached),
    function<"acos", one_operand<Acos, T>, "x">(detached),
    function<"atan", one_operand<Atan, T>, "x">(detached),
    function<"expm1", one_operand<Expm1, T>, "x">(detached),
    function<"trunc", one_operand<Trunc, C>, "x">(detached),
    function<"fix", one_operand<Trunc, C>, "x">(detached),
    function<"square", one_operand<Square, C>, "x">(detached),
    function<"cbrt", one_operand<Cbrt, T>, "x">(detached),
    function<"sign", one_operand<Sign, C>, "x">(detached),
    function<"reciprocal", one_operand<Reciprocal, C>, "x">(detached),
    function<"floor", one_operand<Floor, C>, "x">(detached),
    function<"ceil", one_operand<Ceil, C>, "x">(detached),
    function<"round", round_entry, "x", "ndigits">(),
    function<"arctan2", two_operand<Arctan2>, "y", "x">(),
    function<"deg2rad", one_operand<Deg2Rad, C>, "x">(detached),
    function<"rad2deg", one_operand<Rad2Deg, C>, "x">(detached),
    function<"hypot", two_operand<Hypot>, "x1", "x2">(),
    function<"gcd", two_operand<Gcd>, "x1", "x2">(),
    function<"lcm", two_operand<Lcm>, "x1", "x2">(),
    function<"nextafter", two_operand<Nextafter>, "x1", "x2">(),
    function<"copysign", two_operand<Copysign>, "x1", "x2">(),
    function<"ldexp", two_operand<Ldexp>, "x1", "x2">(),
    function<"signbit", one_operand<SignBit>, "x">(),
    function<"rint", one_operand<Rint>, "x">(),
    function<"spacing", one_operand<Spacing>, "x">(),
    function<"sinc", one_operand<Sinc, transcendental>, "x">(),
    function<"heaviside", one_operand<Heaviside, cheap, NoComplexForm, double>, "x", "h0">(),
    function<"clip", clip, "a", "a_min", "a_max">(),
    function<"cross", cross, "a", "b">(),
    function<"frexp", frexp, "x">(
        detached, "逐元素返回 (尾数, 指数)；指数以 64 位浮点数承载，由 Python 端再包装为 64 位整数；两者均保持输入的形状。"),
    function<"i0", i0, "x">(detached),
    function<"interp", interp_entry, "x", "xp", "fp", "left", "right">(detached),
    function<"convolve", convolve_entry, "a", "v", "mode">(detached),
    function<"correlate", correlate_entry, "a", "v", "mode">(detached),
};
// clang-format on

// The class's element-wise methods.
const Row methods[] = {
    method<"astype", astype, "dtype">(),
    method<"conj", conjugate>(attached, "共轭（复数取反虚部；实数返回自身副本）。"),
    method<"conjugate", conjugate>(),
    method<"__round__", round_to_digits, "ndigits">(),
    method<"clip", clip, "a_min", "a_max">(),
};

// The class's unary operators -a and abs(a).
const PyType_Slot slots[] = {
    {Py_nb_negative, reinterpret_cast<void*>(unary_slot<negative>)},
    {Py_nb_absolute, reinterpret_cast<void*>(unary_slot<absolute>)},
};

}  // namespace

// The initializers are positional. `defs` and `methods` are both arrays of `Row`, so exchanging
// them would still compile but register the functions as methods. The tables have static storage
// and outlive the returned group.
Group math_group() { return {"math", defs, methods, slots}; }

}  // namespace tvk::py
