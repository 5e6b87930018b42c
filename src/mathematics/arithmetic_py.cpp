// The arithmetic group: add, subtract, multiply, divide, power, mod_, and the class's
// arithmetic operators: +, -, *, / (forward and reflected) and **, and its rich
// comparisons.
// Real operands are computed detached from the interpreter, a number operand by a
// map over self, an array operand by the engine; a complex side takes the complex
// path, attached.
#include "core/binary.h"
#include "core/complex_binary.h"
#include "python/families.h"
#include "python/groups.h"
#include "python/convert.h"
#include "python/object.h"
#include "rules/comparison.h"
#include "mathematics/arithmetic.h"

namespace tvk::py {
namespace {

// A shared borrow, or nothing when another thread holds the object exclusively.
std::optional<SharedBorrow> try_borrow(PyObject* o) {
    try {
        return SharedBorrow(reinterpret_cast<ArrayObject*>(o));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The value of an operand the interpreter converts to float (float, int, bool, objects
// with __float__ or __index__); nothing for any other. An ndarray is never a number.
std::optional<double> number_value(PyObject* x) {
    if (PyFloat_CheckExact(x)) return PyFloat_AS_DOUBLE(x);
    if (is_ndarray(x)) return std::nullopt;
    double v = PyFloat_AsDouble(x);
    if (v == -1.0 && PyErr_Occurred()) {
        discard_error();
        return std::nullopt;
    }
    return v;
}

[[noreturn]] void unsupported_operand() { throw_type_error("Unsupported operand type"); }

// The rule of the reflected form, other op self, with self as the engine's first operand.
template <class Rule>
using Reflected = std::conditional_t<Rule::commutative, Rule, Swapped<Rule>>;

// self op other (forward) or other op self (reflected) on the complex path.
template <class Rule>
NdArray complex_operator(const NdArray& self, PyObject* other, bool reflected) {
    ComplexOperand s = ComplexOperand::of(self);
    auto run = [&](ComplexOperand o) {
        return reflected ? broadcast_complex<Rule>(o, s) : broadcast_complex<Rule>(s, o);
    };
    if (PyComplex_Check(other)) {
        Array re = Array::scalar(PyComplex_RealAsDouble(other)), im = Array::scalar(PyComplex_ImagAsDouble(other));
        return run({re, &im});
    }
    if (is_ndarray(other)) {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(other));
        return run(ComplexOperand::of(b.get()));
    }
    if (std::optional<double> v = number_value(other)) {
        Array re = Array::scalar(*v);
        return run({re, nullptr});
    }
    NdArray x = ndarray_from_pyobject(other);
    return run(ComplexOperand::of(x));
}

template <class Op, bool reflected>
NdArray binary_operator(const NdArray& self, PyObject* other) {
    using Rule = std::conditional_t<reflected, Reflected<Op>, Op>;
    if (self.imag || PyComplex_Check(other)) return complex_operator<Op>(self, other, reflected);
    if (is_ndarray(other)) {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(other));
        const NdArray& x = b.get();
        if (x.imag) return complex_operator<Op>(self, other, reflected);
        return NdArray(run_detached([&] { return broadcast_apply(self.data, x.data, Rule{}); }));
    }
    if (std::optional<double> s = number_value(other))
        return NdArray(run_detached([&] { return map_with_scalar<Side::Second>(self.data, *s, Rule{}); }));
    unsupported_operand();
}

template <class Op>
PyObject* arithmetic_slot(PyObject* left, PyObject* right) {
    return guarded_call([&]() -> PyObject* {
        // The left operand's forward form first; a left operand held exclusively elsewhere
        // counts as no array, and the right operand's reflected form runs instead.
        if (is_ndarray(left))
            if (std::optional<SharedBorrow> b = try_borrow(left))
                return wrap_ndarray(binary_operator<Op, false>(b->get(), right));
        if (is_ndarray(right))
            if (std::optional<SharedBorrow> b = try_borrow(right))
                return wrap_ndarray(binary_operator<Op, true>(b->get(), left));
        Py_RETURN_NOTIMPLEMENTED;
    });
}

// f(rule) with the element rule of an interpreter comparison code.
template <class F>
PyObject* with_comparison_rule(int code, F&& f) {
    switch (code) {
        case Py_LT: return f(Less{});
        case Py_LE: return f(LessEqual{});
        case Py_EQ: return f(Equal{});
        case Py_NE: return f(NotEqual{});
        case Py_GT: return f(Greater{});
        case Py_GE: return f(GreaterEqual{});
    }
    fault("invalid compareop");
}

PyObject* power_slot(PyObject* left, PyObject* right, PyObject* /* modulus, never read */) {
    return guarded_call([&]() -> PyObject* {
        // No reflected power: a number raised to an array is the interpreter's TypeError.
        if (!is_ndarray(left)) Py_RETURN_NOTIMPLEMENTED;
        std::optional<SharedBorrow> b = try_borrow(left);
        if (!b) Py_RETURN_NOTIMPLEMENTED;
        const Array& x = b->get().data;  // the real part, whatever imag holds
        if (is_ndarray(right)) {
            SharedBorrow e(reinterpret_cast<ArrayObject*>(right));
            const Array& y = e.get().data;
            return wrap_ndarray(run_detached([&] { return broadcast_apply(x, y, Power{}); }));
        }
        if (std::optional<double> s = number_value(right))
            return wrap_ndarray(run_detached([&] { return map_with_scalar<Side::Second>(x, *s, Power{}); }));
        unsupported_operand();
    });
}

PyObject* richcompare_slot(PyObject* self, PyObject* other, int code) {
    return guarded_call([&]() -> PyObject* {
        if (code < Py_LT || code > Py_GE) fault("invalid compareop");
        // Real parts only; never NotImplemented, so no identity fallback either.
        SharedBorrow b(reinterpret_cast<ArrayObject*>(self));
        const Array& x = b.get().data;
        return with_comparison_rule(code, [&](auto rule) {
            if (is_ndarray(other)) {
                SharedBorrow o(reinterpret_cast<ArrayObject*>(other));
                const Array& y = o.get().data;
                return wrap_ndarray(run_detached([&] { return broadcast_apply(x, y, rule); }));
            }
            if (std::optional<double> s = number_value(other))
                return wrap_ndarray(run_detached([&] { return map_with_scalar<Side::Second>(x, *s, rule); }));
            unsupported_operand();
        });
    });
}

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

const PyType_Slot slots[] = {
    {Py_nb_add, reinterpret_cast<void*>(arithmetic_slot<Add>)},
    {Py_nb_subtract, reinterpret_cast<void*>(arithmetic_slot<Subtract>)},
    {Py_nb_multiply, reinterpret_cast<void*>(arithmetic_slot<Multiply>)},
    {Py_nb_true_divide, reinterpret_cast<void*>(arithmetic_slot<Divide>)},
    {Py_nb_power, reinterpret_cast<void*>(power_slot)},
    {Py_tp_richcompare, reinterpret_cast<void*>(richcompare_slot)},
};

}  // namespace

Group arithmetic_group() { return {.name = "arithmetic", .functions = defs, .slots = slots}; }

}  // namespace tvk::py
