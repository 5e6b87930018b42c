// Entries of the one-operand functions of the math group: the thirty maps of one real
// value (detached, on the pool from their cost class's threshold), their complex forms,
// and the rounding, sign and clipping functions (attached).
#include "mathematics/math_rows_py.h"
#include "mathematics/unary.h"

namespace tvk::py {
namespace {

// Short names for the cost argument in the rows below; the square root spells out a cost class of
// its own.
constexpr Cost T = Cost::Transcendental, C = Cost::Cheap;

// For rules that exist only for one real value; the rows built on it, such as log2 and asinh, name
// no complex form.
template <class Rule, Cost cost>
constexpr auto plain = real_function<Rule, cost>;
// Pairs a real rule with the form that maps (re, im) pairs. Sqrt alone gives NaN for -4, while
// ComplexSqrt gives 2i for the pair (-4, 0).
template <class Rule, Cost cost, class Form>
constexpr auto with_form = complex_function<Rule, cost, Form>;

// Like the entries after it, this one passes on only x.data, so an imaginary part never reaches
// the rule. Halves go to even: 2.5 gives 2, where round gives 3.
Array rint_(const NdArray& x) { return part_map(x.data, Rint{}); }
Array round_(const NdArray& x, Nullable<int32_t> ndigits) { return round_to_digits(x.data, ndigits.value); }
// The cost is stated because part_map assumes Cheap, while this rule calls sin for nearly every
// element.
Array sinc_(const NdArray& x) { return part_map(x.data, Sinc{}, Cost::Transcendental); }
Array signbit_(const NdArray& x) { return part_map(x.data, SignBit{}); }
// The step is positive on both sides of zero but not symmetric: 1.0 gives 2^-52, -1.0 gives 2^-53.
Array spacing_(const NdArray& x) { return part_map(x.data, Spacing{}); }
Array heaviside_(const NdArray& x, double h0) { return part_map(x.data, Heaviside{h0}); }
// The upper bound is applied last and wins when the bounds cross: a_min = 8 and a_max = 3 turn 5
// into 8, then 3.
Array clip_(const NdArray& a, double a_min, double a_max) { return part_map(a.data, Clip{a_min, a_max}); }

}  // namespace

namespace math_rows {
// clang-format off
const Row sin = function<"sin", with_form<Sin, T, ComplexSin>, "x">(detached);
const Row cos = function<"cos", with_form<Cos, T, ComplexCos>, "x">(detached);
const Row tan = function<"tan", with_form<Tan, T, ComplexTan>, "x">(detached);
const Row sqrt = function<"sqrt", with_form<Sqrt, Cost::SquareRoot, ComplexSqrt>, "x">(detached);
const Row exp = function<"exp", with_form<Exp, T, ComplexExp>, "x">(detached);
const Row log = function<"log", with_form<Log, T, ComplexLog>, "x">(detached);
const Row log10 = function<"log10", with_form<Log10, T, ComplexLog10>, "x">(detached);
const Row log2 = function<"log2", plain<Log2, T>, "x">(detached);
const Row log1p = function<"log1p", plain<Log1p, T>, "x">(detached);
// Bound directly, not through with_form: math_abs tests for an imaginary part itself, and its
// complex case returns one real array (3 + 4i gives 5), not a pair.
const Row abs = function<"abs", math_abs, "x">(detached);
const Row cosh = function<"cosh", with_form<Cosh, T, ComplexCosh>, "x">(detached);
const Row sinh = function<"sinh", with_form<Sinh, T, ComplexSinh>, "x">(detached);
const Row tanh = function<"tanh", with_form<Tanh, T, ComplexTanh>, "x">(detached);
const Row acosh = function<"acosh", plain<Acosh, T>, "x">(detached);
const Row asinh = function<"asinh", plain<Asinh, T>, "x">(detached);
// At 1 and -1 the rule gives infinities of that sign, and beyond them NaN.
const Row atanh = function<"atanh", plain<Atanh, T>, "x">(detached);
const Row asin = function<"asin", plain<Asin, T>, "x">(detached);
const Row acos = function<"acos", plain<Acos, T>, "x">(detached);
const Row atan = function<"atan", plain<Atan, T>, "x">(detached);
const Row expm1 = function<"expm1", plain<Expm1, T>, "x">(detached);
const Row trunc = function<"trunc", plain<Trunc, C>, "x">(detached);
// The same rule as trunc, so -2.7 gives -2 under both names.
const Row fix = function<"fix", plain<Trunc, C>, "x">(detached);
const Row square = function<"square", plain<Square, C>, "x">(detached);
const Row cbrt = function<"cbrt", plain<Cbrt, T>, "x">(detached);
const Row sign = function<"sign", plain<Sign, C>, "x">(detached);
const Row reciprocal = function<"reciprocal", plain<Reciprocal, C>, "x">(detached);
const Row floor = function<"floor", plain<Floor, C>, "x">(detached);
const Row ceil = function<"ceil", plain<Ceil, C>, "x">(detached);
const Row round = function<"round", round_, "x", "ndigits">();
const Row deg2rad = function<"deg2rad", plain<Deg2Rad, C>, "x">(detached);
const Row rad2deg = function<"rad2deg", plain<Rad2Deg, C>, "x">(detached);
// Reads the bit itself, so -0.0 gives 1.0 here although sign gives 0.0.
const Row signbit = function<"signbit", signbit_, "x">();
const Row rint = function<"rint", rint_, "x">();
const Row spacing = function<"spacing", spacing_, "x">();
const Row sinc = function<"sinc", sinc_, "x">();
const Row heaviside = function<"heaviside", heaviside_, "x", "h0">();
const Row clip = function<"clip", clip_, "a", "a_min", "a_max">();
// clang-format on
}  // namespace math_rows

}  // namespace tvk::py
