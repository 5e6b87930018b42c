// The binding layer: every Python-visible function, method and getter is declared
// once as a plain C++ function plus its Python name and parameter names:
//
//     NdArray add(const NdArray& x1, const NdArray& x2);
//     py::function<"add", add, "x1", "x2">("add(x1, x2)\n--\n\n")
//
// The parameter types choose the converters (an `const NdArray&` is a shared
// borrow, `NdArray&` an exclusive one, `Default<T, v>` an optional parameter...),
// the return type chooses the conversion back. Arguments are matched with the
// interpreter's wording, converted in parameter order, and a failed conversion
// gets the note "while processing '<name>'".
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "object.h"

namespace tvk::py {

template <size_t N>
struct Name {
    char s[N];
    constexpr Name(const char (&a)[N]) {
        for (size_t i = 0; i < N; ++i) s[i] = a[i];
    }
};

// ---- parameter kinds -----------------------------------------------------------
// An optional parameter whose default is D.
template <class T, auto D>
struct Default {
    T value;
    operator const T&() const { return value; }
};
// An optional parameter where None and absence both mean "not given" (axis=None).
template <class T>
using NoneOr = std::optional<T>;
template <class T>
struct Maybe {  // absent -> nullopt; None is converted like any other value
    std::optional<T> value;
};
// All remaining positional arguments; parameters after it are keyword-only.
struct VarArgs {
    PyObject* const* items = nullptr;
    size_t count = 0;
    PyObject* operator[](size_t i) const { return items[i]; }
    size_t size() const { return count; }
};
// The argument object itself, borrowed, unconverted.
struct Object {
    PyObject* ptr;
    operator PyObject*() const { return ptr; }
};

// ---- scalar conversions (raise the interpreter's errors) -------------------------
double to_double(PyObject* o);
int64_t to_int64(PyObject* o);
int32_t to_int32(PyObject* o);
uint64_t to_uint64(PyObject* o);
bool to_bool(PyObject* o);  // bool or the foreign package's bool_ scalar, nothing else
std::string to_string(PyObject* o);
// The shape argument of zeros(), resize()...: an int, or a tuple or list of ints.
Shape parse_shape_arg(PyObject* o);

// Reads `o` as a tuple of integers, else one integer, else a list of integers (read item by
// item), each converted by `item` (the first failing item raises its own error); false when
// `o` is none of the three.
template <class Vec, class Item>
bool read_integer_or_sequence(PyObject* o, Vec& out, Item item) {
    if (PyTuple_Check(o)) {
        Py_ssize_t n = PyTuple_GET_SIZE(o);
        for (Py_ssize_t i = 0; i < n; ++i) out.push_back(item(PyTuple_GET_ITEM(o, i)));
        return true;
    }
    if (PyLong_Check(o) || PyIndex_Check(o)) {
        try {
            out.push_back(item(o));
            return true;
        } catch (const PythonError&) {
            discard_error();
        }
    }
    if (PyList_Check(o)) {
        for_each_list_item(o, [&](PyObject* x) { out.push_back(item(x)); });
        return true;
    }
    return false;
}

// ---- converters: Convert<T>::load(object) -> Holder; get(Holder&) -> T --------------
template <class T, class = void>
struct Convert;

template <class T>
struct Simple {
    using Holder = T;
    static T& get(T& h) { return h; }
    static constexpr bool noted = true;
};
template <> struct Convert<double> : Simple<double> { static double load(PyObject* o) { return to_double(o); } };
template <> struct Convert<int64_t> : Simple<int64_t> { static int64_t load(PyObject* o) { return to_int64(o); } };
template <> struct Convert<int32_t> : Simple<int32_t> { static int32_t load(PyObject* o) { return to_int32(o); } };
template <> struct Convert<uint64_t> : Simple<uint64_t> { static uint64_t load(PyObject* o) { return to_uint64(o); } };
template <> struct Convert<bool> : Simple<bool> { static bool load(PyObject* o) { return to_bool(o); } };
template <> struct Convert<std::string> : Simple<std::string> { static std::string load(PyObject* o) { return to_string(o); } };
template <> struct Convert<Object> : Simple<Object> { static Object load(PyObject* o) { return {o}; } };
template <> struct Convert<Shape> : Simple<Shape> {
    static Shape load(PyObject* o) { return parse_shape_arg(o); }
    static constexpr bool noted = false;  // its errors concern the items, not the argument
};
template <>
struct Convert<const NdArray&> {  // shared borrow for the whole call
    using Holder = SharedBorrow;
    static SharedBorrow load(PyObject* o) { return SharedBorrow(downcast_ndarray(o)); }
    static const NdArray& get(SharedBorrow& h) { return h.get(); }
    static constexpr bool noted = true;
};
template <>
struct Convert<NdArray&> {  // exclusive borrow for the whole call
    using Holder = ExclusiveBorrow;
    static ExclusiveBorrow load(PyObject* o) { return ExclusiveBorrow(downcast_ndarray(o)); }
    static NdArray& get(ExclusiveBorrow& h) { return h.get(); }
    static constexpr bool noted = true;
};
template <>
struct Convert<NdArray> : Simple<NdArray> {  // a copy, taken under a borrow released at once
    static NdArray load(PyObject* o) {
        SharedBorrow b(downcast_ndarray(o));
        return b.get();
    }
};

template <class T>
using ConvertOf = Convert<std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, NdArray> && std::is_reference_v<T>, T,
                                             std::remove_cvref_t<T>>>;

// One parameter: loading (with the note), absence, and the value handed to the body.
struct Slots {
    PyObject** slots;
    const VarArgs* varargs;
};

template <class C>
typename C::Holder load_noted(PyObject* o, const char* name) {
    if constexpr (!C::noted) {
        return C::load(o);
    } else {
        try {
            return C::load(o);
        } catch (...) {
            set_error_from_current_exception();
            add_processing_note(name);
            throw PythonError{};
        }
    }
}

template <class T>
struct Param {
    using C = ConvertOf<T>;
    using Holder = typename C::Holder;
    static constexpr bool required = true, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) { return load_noted<C>(o, name); }
    static decltype(auto) get(Holder& h) { return C::get(h); }
};
template <class T, auto D>
struct Param<Default<T, D>> {
    using C = Convert<T>;
    using Holder = Default<T, D>;
    static constexpr bool required = false, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        if (!o) return Holder{T(D)};
        auto h = load_noted<C>(o, name);
        return Holder{T(C::get(h))};
    }
    static const Holder& get(Holder& h) { return h; }
};
template <class T>
struct Param<std::optional<T>> {  // absent or None -> nullopt
    using C = Convert<T>;
    using Holder = std::optional<T>;
    static constexpr bool required = false, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        if (!o || o == Py_None) return std::nullopt;
        auto h = load_noted<C>(o, name);
        return T(C::get(h));
    }
    static Holder& get(Holder& h) { return h; }
};
template <class T>
struct Param<Maybe<T>> {  // absent -> nullopt
    using C = Convert<T>;
    using Holder = Maybe<T>;
    static constexpr bool required = false, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        if (!o) return Holder{};
        auto h = load_noted<C>(o, name);
        return Holder{T(C::get(h))};
    }
    static Holder& get(Holder& h) { return h; }
};
template <>
struct Param<VarArgs> {
    using Holder = VarArgs;
    static constexpr bool required = false, variadic = true;
    static Holder load(PyObject*, const char*, const VarArgs& v) { return v; }
    static const Holder& get(Holder& h) { return h; }
};

// ---- argument matching ------------------------------------------------------------
struct Signature {
    const char* name;          // for messages: "<name>() missing ..."
    const char* const* names;  // parameter names
    const bool* required;
    size_t count;
    int varargs;  // index of the VarArgs parameter, or -1
};
// Fills slots[i] with the borrowed argument for parameter i (null when absent) and the
// surplus positional arguments into `rest`; raises TypeError in the interpreter's wording.
void match_arguments(const Signature& sig, PyObject* const* args, size_t nargs, PyObject* kwnames, PyObject** slots,
                     VarArgs& rest);

// ---- results ------------------------------------------------------------------------
struct None {};
inline PyObject* to_python(PyObject* o) { return o; }
inline PyObject* to_python(Ref&& r) { return r.release(); }
inline PyObject* to_python(NdArray&& r) { return wrap_ndarray(std::move(r)); }
inline PyObject* to_python(Array&& a) { return wrap_ndarray(std::move(a)); }
inline PyObject* to_python(None) { Py_RETURN_NONE; }
PyObject* to_python(const std::string& s);
template <class T>
PyObject* to_python(T v)
    requires std::is_arithmetic_v<T>
{
    if constexpr (std::is_same_v<T, bool>) return PyBool_FromLong(v);
    else if constexpr (std::is_floating_point_v<T>) return PyFloat_FromDouble(v);
    else if constexpr (std::is_signed_v<T>) return PyLong_FromLongLong(v);
    else return PyLong_FromUnsignedLongLong(v);
}
template <class T>
PyObject* to_python(std::optional<T>&& v) {
    if (!v) Py_RETURN_NONE;
    return to_python(std::move(*v));
}
template <class... Ts>
PyObject* to_python(std::tuple<Ts...>&& t) {
    Ref tup = check(PyTuple_New(sizeof...(Ts)));
    size_t i = 0;
    std::apply([&](auto&&... v) { ((PyTuple_SET_ITEM(tup.get(), i++, check(to_python(std::move(v))).release())), ...); },
               t);
    return tup.release();
}
template <class T>
PyObject* to_python(std::vector<T>&& v) {
    Ref list = check(PyList_New(Py_ssize_t(v.size())));
    for (size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(list.get(), i, check(to_python(std::move(v[i]))).release());
    return list.release();
}

// ---- entries ------------------------------------------------------------------------
template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

template <class Args, size_t First, Name... Names>
struct SignatureOf {
    static constexpr size_t N = sizeof...(Names);
    template <size_t... I>
    static constexpr std::array<bool, N + 1> req(std::index_sequence<I...>) {
        return {Param<std::tuple_element_t<First + I, Args>>::required..., false};
    }
    template <size_t... I>
    static constexpr int var(std::index_sequence<I...>) {
        int v = -1;
        ((Param<std::tuple_element_t<First + I, Args>>::variadic ? v = int(I) : 0), ...);
        return v;
    }
    static constexpr const char* names[N + 1] = {Names.s..., nullptr};
    static constexpr std::array<bool, N + 1> required = req(std::make_index_sequence<N>{});
    static constexpr int varargs = var(std::make_index_sequence<N>{});
};

template <auto Fn, class Sig, class... Pre>
PyObject* invoke_body(PyObject** slots, const VarArgs& rest, Pre&&... pre) {
    using Tr = FnTraits<decltype(Fn)>;
    constexpr size_t first = sizeof...(Pre);
    return [&]<size_t... I>(std::index_sequence<I...>) -> PyObject* {
        using Args = typename Tr::Args;
        // Braced initialisation converts strictly in parameter order; on a failure the
        // holders already made (borrows) are released by their destructors.
        std::tuple<Pre..., typename Param<std::tuple_element_t<first + I, Args>>::Holder...> h{
            std::forward<Pre>(pre)...,
            Param<std::tuple_element_t<first + I, Args>>::load(slots[I], Sig::names[I], rest)...};
        auto call = [&]<size_t... J>(std::index_sequence<J...>) -> decltype(auto) {
            return Fn(Param<std::tuple_element_t<J, Args>>::get(std::get<J>(h))...);
        };
        if constexpr (std::is_void_v<typename Tr::Result>) {
            call(std::make_index_sequence<first + sizeof...(I)>{});
            Py_RETURN_NONE;
        } else {
            return to_python(call(std::make_index_sequence<first + sizeof...(I)>{}));
        }
    }(std::make_index_sequence<Sig::N>{});
}

template <Name FName, auto Fn, Name... Names>
struct FunctionEntry {
    using Sig = SignatureOf<typename FnTraits<decltype(Fn)>::Args, 0, Names...>;
    static constexpr Signature sig{FName.s, Sig::names, Sig::required.data(), Sig::N, Sig::varargs};

    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        return guarded([&] {
            PyObject* slots[Sig::N + 1] = {};
            VarArgs rest;
            match_arguments(sig, args, size_t(PyVectorcall_NARGS(nargsf)), kwnames, slots, rest);
            return invoke_body<Fn, Sig>(slots, rest);
        });
    }
    static PyObject* call_noargs(PyObject*, PyObject*) {
        return guarded([&] { return invoke_body<Fn, Sig>(nullptr, VarArgs{}); });
    }
};

// The receiver of a method: `const NdArray&` (shared borrow), `NdArray&` (exclusive) or `ArrayObject*`.
template <class T>
struct SelfParam;
template <>
struct SelfParam<const NdArray&> {
    static SharedBorrow take(PyObject* self) { return SharedBorrow(reinterpret_cast<ArrayObject*>(self)); }
};
template <>
struct SelfParam<NdArray&> {
    static ExclusiveBorrow take(PyObject* self) { return ExclusiveBorrow(reinterpret_cast<ArrayObject*>(self)); }
};
template <>
struct SelfParam<ArrayObject*> {
    static Object take(PyObject* self) { return {self}; }
};
template <>
struct Param<ArrayObject*> {
    using Holder = Object;
    static ArrayObject* get(Object& h) { return reinterpret_cast<ArrayObject*>(h.ptr); }
};

template <Name FName, auto Fn, Name... Names>
struct MethodEntry {
    using Args = typename FnTraits<decltype(Fn)>::Args;
    using Self = SelfParam<std::tuple_element_t<0, Args>>;
    using Sig = SignatureOf<Args, 1, Names...>;
    static constexpr Signature sig{FName.s, Sig::names, Sig::required.data(), Sig::N, Sig::varargs};

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        return guarded([&] {
            PyObject* slots[Sig::N + 1] = {};
            VarArgs rest;
            match_arguments(sig, args, size_t(PyVectorcall_NARGS(nargsf)), kwnames, slots, rest);
            return invoke_body<Fn, Sig>(slots, rest, Self::take(self));
        });
    }
    static PyObject* call_noargs(PyObject* self, PyObject*) {
        return guarded([&] { return invoke_body<Fn, Sig>(nullptr, VarArgs{}, Self::take(self)); });
    }
};

// Method-table rows: no parameters -> METH_NOARGS, else the fast call with keywords.
template <class Entry, size_t NParams>
constexpr PyMethodDef table_row(const char* name, const char* doc) {
    if constexpr (NParams == 0)
        return {name, (PyCFunction)Entry::call_noargs, METH_NOARGS, doc};
    else
        return {name, (PyCFunction)(void (*)(void))Entry::call, METH_FASTCALL | METH_KEYWORDS, doc};
}
template <Name FName, auto Fn, Name... Names>
constexpr PyMethodDef function(const char* doc) {
    return table_row<FunctionEntry<FName, Fn, Names...>, sizeof...(Names)>(FName.s, doc);
}
template <Name FName, auto Fn, Name... Names>
constexpr PyMethodDef method(const char* doc) {
    return table_row<MethodEntry<FName, Fn, Names...>, sizeof...(Names)>(FName.s, doc);
}
template <auto Fn>
PyObject* getter_entry(PyObject* self, void*) {
    return guarded([&] {
        using Args = typename FnTraits<decltype(Fn)>::Args;
        auto holder = SelfParam<std::tuple_element_t<0, Args>>::take(self);
        return to_python(Fn(Param<std::tuple_element_t<0, Args>>::get(holder)));
    });
}
template <auto Fn>
constexpr PyGetSetDef getter(const char* name, const char* doc = nullptr) {
    return {name, getter_entry<Fn>, nullptr, doc, nullptr};
}

// ---- modules ----------------------------------------------------------------------
// Appends `name` to module.__all__ (made on first use) and sets the attribute.
void add_object(PyObject* module, const char* name, PyObject* object);
// Makes each definition into a function object bound to the module and adds it, in order.
void add_functions(PyObject* module, std::span<PyMethodDef> defs);

}  // namespace tvk::py
