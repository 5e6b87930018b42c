// The binding layer: every Python-visible function, method and getter is declared
// once, as a plain C++ function plus one table row with its Python name, its
// parameter names and its policy:
//
//     Array dot(const Array& a, const Array& b);
//     py::function<"dot", dot, "a", "b">()                    // runs attached
//     py::function<"inv", small_inverse, "a">(detached)       // runs without the interpreter
//
// The parameter types choose the converters (a `const NdArray&` is a shared borrow,
// a `const Array&` the real part under one, `NdArray&` an exclusive borrow,
// `Optional<T, v>` an optional parameter...), the return type chooses the conversion
// back. Arguments are matched with the interpreter's wording, converted in parameter
// order, and a failed conversion gets the note "while processing '<name>'".
// Operations of a known family (element-wise, reductions, scans) declare their rows
// through python/families.h.
//
// The text signature "dot(a, b)\n--\n\n" is made from the row when it is installed:
// a default is the value an Optional takes when absent ("=None" for Optional<T>).
// Further docstring lines are the row's argument.
// A detached entry converts its arguments and its result attached and runs its body
// detached: its parameters cannot be interpreter objects.
#pragma once
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/object.h"

namespace tvk::py {

template <size_t N>
struct Name {
    char s[N];
    constexpr Name(const char (&a)[N]) {
        for (size_t i = 0; i < N; ++i) s[i] = a[i];
    }
    // A text default: Optional<std::string, Name{"full"}>.
    operator std::string() const { return std::string(s, N - 1); }
};

// ---- parameter kinds -----------------------------------------------------------
// The one optional kind: `Optional<T, v>` takes the value v when the argument is absent;
// `Optional<T>` takes None or absence as "not given": a std::optional<T> (a plain C++
// function taking one binds as it is), or for an array (`Optional<const NdArray&>`,
// `Optional<const Array&>`) a pointer-like borrow held for the whole call. The signature
// shows the value itself: "=v" or "=None".
// A required parameter is `T`, or `OrNone<T>` where None is also taken (absent is an
// argument-matching error).
template <class T, auto D>
struct Defaulted {
    T value;
    operator const T&() const { return value; }
};
template <class T>
struct OptionalRef {
    const T* ptr = nullptr;
    explicit operator bool() const { return ptr != nullptr; }
    const T& operator*() const { return *ptr; }
    const T* operator->() const { return ptr; }
    const T* get() const { return ptr; }
};
struct NoValue {};
template <class T, auto D>
struct OptionalKind {
    using type = Defaulted<T, D>;
};
template <class T>
struct OptionalKind<T, NoValue{}> {
    using type = std::optional<T>;
};
template <class T>
struct OptionalKind<const T&, NoValue{}> {
    using type = OptionalRef<T>;
};
template <class T, auto D = NoValue{}>
using Optional = typename OptionalKind<T, D>::type;

template <class T>
struct OrNone : std::optional<T> {};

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
// The foreign package's boolean scalar, recognised by its module and type name.
bool is_foreign_bool_scalar(PyObject* o);
std::string to_string(PyObject* o);
// The shape argument of zeros(), resize()...: an int, or a tuple or list of ints.
Shape parse_shape_arg(PyObject* o);

// A sequence argument: a list (read item by item), a tuple or any other object that
// passes the interpreter's sequence check, each item converted by `item` (the first
// failing item raises its own error). A str, and any object that is no sequence (an
// ndarray has mapping access only), raise TypeError.
void require_sequence(PyObject* o);
// f(item) for every item of such a sequence, in order: a list item by item, an exact tuple
// from its own slots, any other sequence through its item access.
template <class F>
void for_each_sequence_item(PyObject* o, F&& f) {
    require_sequence(o);
    if (PyList_Check(o)) return for_each_list_item(o, f);
    if (PyTuple_CheckExact(o)) return for_each_tuple_item(o, f);
    ObjectTally tally;
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw PythonError{};
    for (Py_ssize_t i = 0; i < n; ++i, ++tally) {
        Ref x = check(PySequence_GetItem(o, i));
        f(x.get());
    }
}
// The items of such a sequence, each converted by `item`, appended to `out`; room for all of
// them made at once when the sequence is a list or an exact tuple (growing a long vector
// copies it again and again, each time into fresh pages).
template <class Vec, class Item>
void append_sequence(PyObject* o, Vec& out, Item item) {
    if constexpr (requires { out.reserve(size_t(0)); }) {
        Py_ssize_t n = PyList_Check(o) ? PyList_GET_SIZE(o) : PyTuple_CheckExact(o) ? PyTuple_GET_SIZE(o) : 0;
        out.reserve(out.size() + size_t(n));
    }
    for_each_sequence_item(o, [&](PyObject* x) { out.push_back(item(x)); });
}
template <class T, class Item>
std::vector<T> read_sequence(PyObject* o, Item item) {
    std::vector<T> out;
    append_sequence(o, out, item);
    return out;
}

// Reads `o` as a tuple of integers, else one integer, else a list of integers (read item by
// item), each converted by `item` (the first failing item raises its own error); false when
// `o` is none of the three.
template <class Vec, class Item>
bool read_integer_or_sequence(PyObject* o, Vec& out, Item item) {
    if (PyTuple_Check(o)) {
        for_each_tuple_item(o, [&](PyObject* x) { out.push_back(item(x)); });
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
        append_sequence(o, out, item);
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
struct Convert<const Array&> {  // the real part, under a shared borrow for the whole call
    using Holder = SharedBorrow;
    static SharedBorrow load(PyObject* o) { return SharedBorrow(downcast_ndarray(o)); }
    static const Array& get(SharedBorrow& h) { return h.get().data; }
    static constexpr bool noted = true;
};
template <>
struct Convert<NdArray> : Simple<NdArray> {  // a copy, taken under a borrow released at once
    static NdArray load(PyObject* o) {
        SharedBorrow b(downcast_ndarray(o));
        return b.get().clone();
    }
};

// A record or its real part passed by reference is a borrow; anything else is converted by value.
template <class T>
inline constexpr bool borrowed_record =
    std::is_reference_v<T> && (std::is_same_v<std::remove_cvref_t<T>, NdArray> || std::is_same_v<std::remove_cvref_t<T>, Array>);
template <class T>
using ConvertOf = Convert<std::conditional_t<borrowed_record<T>, T, std::remove_cvref_t<T>>>;

// An argument of one interpreter type (a subclass included), handed over unconverted;
// any other object is TypeError "<what> expected"-style through throw_not_instance.
//     using ListArg = Typed<[](PyObject* o) { return PyList_Check(o) != 0; }, Name{"list"}>;
template <auto is_instance, Name type_name>
struct Typed {
    PyObject* object;
};
template <auto is_instance, Name type_name>
struct Convert<Typed<is_instance, type_name>> : Simple<Typed<is_instance, type_name>> {
    static Typed<is_instance, type_name> load(PyObject* o) {
        if (!is_instance(o)) throw_not_instance(o, type_name.s);
        return {o};
    }
};

// A bytes object's contents, borrowed for the call (bytes and its subclasses only).
struct Bytes {
    const char* data;
    size_t size;
};
template <>
struct Convert<Bytes> : Simple<Bytes> {
    static Bytes load(PyObject* o) {
        if (!PyBytes_Check(o)) throw_not_instance(o, "bytes");
        return {PyBytes_AS_STRING(o), size_t(PyBytes_GET_SIZE(o))};
    }
};
// A sequence of numbers, read by read_sequence (a str is not taken as a sequence of its
// characters, and an ndarray is no sequence).
template <class T>
    requires std::is_arithmetic_v<T>
struct Convert<std::vector<T>> : Simple<std::vector<T>> {
    static std::vector<T> load(PyObject* o) {
        return read_sequence<T>(o, [](PyObject* x) { return Convert<T>::load(x); });
    }
};
// A sequence of numbers read as a std::vector<T> is, each value handed to `Fold::add` as it
// is read: a reduction of the sequence in one pass, keeping none of its values.
template <class T, class Fold>
struct FoldedSequence {
    Fold value;
};
template <class T, class Fold>
struct Convert<FoldedSequence<T, Fold>> : Simple<FoldedSequence<T, Fold>> {
    static FoldedSequence<T, Fold> load(PyObject* o) {
        FoldedSequence<T, Fold> r;
        for_each_sequence_item(o, [&](PyObject* x) { r.value.add(Convert<T>::load(x)); });
        return r;
    }
};

// ---- parameters: loading (with the note), absence, and the value handed to the body ----
template <class C>
typename C::Holder load_noted(PyObject* o, const char* name) {
    if constexpr (!C::noted) {
        return C::load(o);
    } else {
        try {
            return C::load(o);
        } catch (...) {
            rethrow_foreign();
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
template <class T>
struct Param<OrNone<T>> {  // required; None -> nullopt
    using C = Convert<T>;
    using Holder = OrNone<T>;
    static constexpr bool required = true, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        if (o == Py_None) return {};
        auto h = load_noted<C>(o, name);
        return {{T(C::get(h))}};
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
struct Param<OptionalRef<T>> {  // absent or None -> null, else a borrow for the whole call
    using C = ConvertOf<const T&>;
    using Holder = std::optional<typename C::Holder>;
    static constexpr bool required = false, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        if (!o || o == Py_None) return std::nullopt;
        return load_noted<C>(o, name);
    }
    static OptionalRef<T> get(Holder& h) { return {h ? &C::get(*h) : nullptr}; }
};
template <class T, auto D>
struct Param<Defaulted<T, D>> {  // absent -> D
    using C = Convert<T>;
    using Holder = Defaulted<T, D>;
    static constexpr bool required = false, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        if (!o) return Holder{T(D)};
        auto h = load_noted<C>(o, name);
        return Holder{T(C::get(h))};
    }
    static const Holder& get(Holder& h) { return h; }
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
    const char* const* names;  // parameter names (keywords)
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
// The containers nest in any order.
template <class T>
PyObject* to_python(std::optional<T>&& v);
template <class A, class B>
PyObject* to_python(std::pair<A, B>&& p);
template <class... Ts>
PyObject* to_python(std::tuple<Ts...>&& t);
template <class T>
PyObject* to_python(std::vector<T>&& v);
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
template <class A, class B>
PyObject* to_python(std::pair<A, B>&& p) {  // a tuple of two
    return to_python(std::tuple<A, B>(std::move(p.first), std::move(p.second)));
}
// The Python objects to_python makes of one T: one, or a tuple and its items' (a list
// counts one here: its own tally counts its items as it makes them).
template <class T>
inline constexpr size_t objects_made = 1;
template <class... Ts>
inline constexpr size_t objects_made<std::tuple<Ts...>> = (1 + ... + objects_made<Ts>);
template <class A, class B>
inline constexpr size_t objects_made<std::pair<A, B>> = 1 + objects_made<A> + objects_made<B>;
template <class T>
inline constexpr size_t objects_made<std::optional<T>> = objects_made<T>;
// A long list of results is a long call of its own (nonzero's lists of hundreds of millions
// of ints, an archive's tens of thousands of named arrays): it answers signals every so many
// objects made, and is hidden from the collector until its items are all set (a collection
// or a handler run by a check must not meet a null).
template <class T>
PyObject* to_python(std::vector<T>&& v) {
    Ref list = check(PyList_New(Py_ssize_t(v.size())));
    PyObject_GC_UnTrack(list.get());
    try {
        ObjectTally tally;
        for (size_t i = 0; i < v.size(); ++i, tally += objects_made<T>)
            PyList_SET_ITEM(list.get(), i, check(to_python(std::move(v[i]))).release());
    } catch (const Interrupted&) {
        free_after_answer(std::move(list));
        throw;
    }
    PyObject_GC_Track(list.get());
    return list.release();
}

// ---- text signatures ------------------------------------------------------------------
// The interpreter's repr of a float ("1e-05", "1.0").
std::string float_text(double v);

// The default's text of a parameter kind: "" for a required one, else "=" and the value
// the parameter takes when absent, written as the interpreter writes it.
template <class P>
struct DefaultText {
    static std::string get() { return ""; }
};
template <class T, auto D>
struct DefaultText<Defaulted<T, D>> {
    static std::string get() {
        using V = decltype(D);
        std::string t = "=";
        if constexpr (std::is_same_v<V, bool>) t.append(D ? "True" : "False");
        else if constexpr (std::is_floating_point_v<T> || std::is_floating_point_v<V>) t.append(float_text(double(D)));
        else if constexpr (std::is_integral_v<V>) t.append(std::to_string(D));
        else t.append("\"").append(std::string(D)).append("\"");  // a text
        return t;
    }
};
template <class T>
struct DefaultText<std::optional<T>> {
    static std::string get() { return "=None"; }
};
template <class T>
struct DefaultText<OptionalRef<T>> {
    static std::string get() { return "=None"; }
};

template <Name N>
constexpr bool plain_name() {
    for (char c : N.s)
        if (c == '=') return false;
    return true;
}

// "name(p1, p2=0, *args)\n--\n\n", with "$self, " first for a method; made when the row
// is installed.
template <class Args, size_t First, bool IsMethod, Name FName, Name... Names>
struct SignatureText {
    static_assert((plain_name<Names>() && ...), "a default's text comes from its value, not from the name");
    static std::string get() {
        std::string t(FName.s);
        t.append("(");
        if constexpr (IsMethod) t.append(sizeof...(Names) ? "$self, " : "$self");
        size_t i = 0;
        auto one = [&]<Name N>(auto param_tag) {
            using P = typename decltype(param_tag)::type;
            if (i++) t.append(", ");
            if constexpr (std::is_same_v<P, VarArgs>) t.append("*");
            t.append(N.s).append(DefaultText<P>::get());
        };
        [&]<size_t... I>(std::index_sequence<I...>) {
            (one.template operator()<Names>(std::type_identity<std::tuple_element_t<First + I, Args>>{}), ...);
        }(std::make_index_sequence<sizeof...(Names)>{});
        return t.append(")\n--\n\n");
    }
};

// ---- policies -----------------------------------------------------------------------
// Whether an entry's body runs without the interpreter: declared on its table row.
enum class Interp { Attached, Detached };
struct AttachedTag {
    static constexpr Interp value = Interp::Attached;
};
struct DetachedTag {
    static constexpr Interp value = Interp::Detached;
};
inline constexpr AttachedTag attached{};
inline constexpr DetachedTag detached{};

template <class T>
inline constexpr bool is_list_result = false;
template <class T>
inline constexpr bool is_list_result<std::vector<T>> = true;

// Whether a body answers signals: a call that may change an existing array (it takes one
// exclusively, or the object itself) is applied whole or not at all and never checks; any
// other call is ended by a signal between two pieces of its long work (core/interrupt.h).
// A theme's own parameter kind that leads to such a change says so with
// `static constexpr bool changes_array = true`.
template <class T>
inline constexpr bool changes_array = [] {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<T, NdArray&> || std::is_same_v<U, ArrayObject*>) return true;
    else if constexpr (requires { U::changes_array; }) return bool(U::changes_array);
    else return false;
}();

// Parameters a detached body may take: none that is, or holds, an interpreter object.
template <class T>
inline constexpr bool interpreter_free = !std::is_same_v<std::remove_cvref_t<T>, Object> &&
                                         !std::is_same_v<std::remove_cvref_t<T>, VarArgs> &&
                                         !std::is_same_v<std::remove_cvref_t<T>, ArrayObject*>;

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

template <auto Fn, class Sig, Interp policy, class... Pre>
PyObject* invoke_body(PyObject** slots, const VarArgs& rest, Pre&&... pre) {
    using Tr = FnTraits<decltype(Fn)>;
    constexpr size_t first = sizeof...(Pre);
    return [&]<size_t... I>(std::index_sequence<I...>) -> PyObject* {
        using Args = typename Tr::Args;
        constexpr bool answers_signals = []<size_t... K>(std::index_sequence<K...>) {
            return !(changes_array<std::tuple_element_t<K, Args>> || ...);
        }(std::make_index_sequence<std::tuple_size_v<Args>>{});
        // A call that answers signals does so from its start, as answering_signals makes
        // it: reading a long sequence argument answers too.
        std::optional<InterruptCheck> own_check;
        if constexpr (answers_signals) own_check.emplace(new_call);
        // Braced initialisation converts strictly in parameter order; on a failure the
        // holders already made (borrows) are released by their destructors.
        std::tuple<Pre..., typename Param<std::tuple_element_t<first + I, Args>>::Holder...> h{
            std::forward<Pre>(pre)...,
            Param<std::tuple_element_t<first + I, Args>>::load(slots[I], Sig::names[I], rest)...};
        auto call = [&]<size_t... J>(std::index_sequence<J...>) -> decltype(auto) {
            return Fn(Param<std::tuple_element_t<J, Args>>::get(std::get<J>(h))...);
        };
        auto body = [&]() -> decltype(auto) {
            if constexpr (policy == Interp::Detached) {
                return run_detached([&]() -> decltype(auto) { return call(std::make_index_sequence<first + sizeof...(I)>{}); });
            } else {
                return call(std::make_index_sequence<first + sizeof...(I)>{});
            }
        };
        // A call that may change an array answers to no check, not even that of a call
        // whose Python code made it: its work is applied whole or not at all.
        auto run = [&]() -> decltype(auto) {
            if constexpr (answers_signals) {
                return body();
            } else {
                InterruptScope own_call(nullptr);
                return body();
            }
        };
        using Result = typename Tr::Result;
        if constexpr (std::is_void_v<Result>) {
            run();
            Py_RETURN_NONE;
        } else if constexpr (answers_signals && is_list_result<Result>) {
            // A list of results answers while its items become Python objects too.
            return to_python(body());
        } else {
            auto&& result = run();
            own_check.reset();  // an array result is wrapped after the check, where it costs less
            return to_python(std::forward<decltype(result)>(result));
        }
    }(std::make_index_sequence<Sig::N>{});
}

template <class Args, Interp policy>
constexpr bool check_policy() {
    if constexpr (policy == Interp::Detached) {
        constexpr bool ok = []<size_t... I>(std::index_sequence<I...>) {
            return (interpreter_free<std::tuple_element_t<I, Args>> && ...);
        }(std::make_index_sequence<std::tuple_size_v<Args>>{});
        static_assert(ok, "a detached entry cannot take interpreter objects");
    }
    return true;
}

template <Name FName, auto Fn, Interp policy, Name... Names>
struct FunctionEntry {
    using Args = typename FnTraits<decltype(Fn)>::Args;
    static_assert(check_policy<Args, policy>());
    using Sig = SignatureOf<Args, 0, Names...>;
    static constexpr Signature sig{FName.s, Sig::names, Sig::required.data(), Sig::N, Sig::varargs};
    static std::string text() { return SignatureText<Args, 0, false, FName, Names...>::get(); }

    static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        return guarded([&] {
            PyObject* slots[Sig::N + 1] = {};
            VarArgs rest;
            match_arguments(sig, args, size_t(PyVectorcall_NARGS(nargsf)), kwnames, slots, rest);
            return invoke_body<Fn, Sig, policy>(slots, rest);
        });
    }
    static PyObject* call_noargs(PyObject*, PyObject*) {
        return guarded([&] { return invoke_body<Fn, Sig, policy>(nullptr, VarArgs{}); });
    }
};

// The receiver of a method: `const NdArray&` (shared borrow), `const Array&` (its real part under
// one), `NdArray&` (exclusive) or `ArrayObject*`.
template <class T>
struct SelfParam;
template <>
struct SelfParam<const NdArray&> {
    static SharedBorrow take(PyObject* self) { return SharedBorrow(reinterpret_cast<ArrayObject*>(self)); }
};
template <>
struct SelfParam<const Array&> {  // the receiver's real part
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

template <Name FName, auto Fn, Interp policy, Name... Names>
struct MethodEntry {
    using Args = typename FnTraits<decltype(Fn)>::Args;
    static_assert(check_policy<Args, policy>());
    using Self = SelfParam<std::tuple_element_t<0, Args>>;
    using Sig = SignatureOf<Args, 1, Names...>;
    static constexpr Signature sig{FName.s, Sig::names, Sig::required.data(), Sig::N, Sig::varargs};
    static std::string text() { return SignatureText<Args, 1, true, FName, Names...>::get(); }

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
        return guarded([&] {
            PyObject* slots[Sig::N + 1] = {};
            VarArgs rest;
            match_arguments(sig, args, size_t(PyVectorcall_NARGS(nargsf)), kwnames, slots, rest);
            return invoke_body<Fn, Sig, policy>(slots, rest, Self::take(self));
        });
    }
    static PyObject* call_noargs(PyObject* self, PyObject*) {
        return guarded([&] { return invoke_body<Fn, Sig, policy>(nullptr, VarArgs{}, Self::take(self)); });
    }
};

// Routes the tuple-and-dict call form (a type's tp_new) through the vector form of an entry.
template <class Entry>
PyObject* call_from_tuple(PyObject* args, PyObject* kwargs) {
    Py_ssize_t npos = PyTuple_GET_SIZE(args);
    Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    std::vector<PyObject*> stack(size_t(npos + nkw));
    for (Py_ssize_t i = 0; i < npos; ++i) stack[size_t(i)] = PyTuple_GET_ITEM(args, i);
    Ref names;
    if (nkw) {
        names = Ref(PyTuple_New(nkw));
        if (!names) return nullptr;
        Py_ssize_t pos = 0, i = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(names.get(), i, Py_NewRef(key));
            stack[size_t(npos + i++)] = value;
        }
    }
    return Entry::call(nullptr, stack.data(), npos, names.get());
}

// ---- table rows -----------------------------------------------------------------------
// A row: the definition the interpreter reads, whose docstring is the derived text
// signature followed by the row's own lines (joined when the row is installed).
struct Row {
    PyMethodDef def;
    std::string (*signature)();
    const char* extra;
};
// No parameters -> METH_NOARGS, else the fast call with keywords.
template <class Entry, size_t NParams>
constexpr Row table_row(const char* name, const char* extra) {
    if constexpr (NParams == 0)
        return {{name, (PyCFunction)Entry::call_noargs, METH_NOARGS, nullptr}, Entry::text, extra};
    else
        return {{name, (PyCFunction)(void (*)(void))Entry::call, METH_FASTCALL | METH_KEYWORDS, nullptr},
                Entry::text, extra};
}
template <Name FName, auto Fn, Name... Names, class Policy = AttachedTag>
constexpr Row function(Policy = {}, const char* extra = "") {
    return table_row<FunctionEntry<FName, Fn, Policy::value, Names...>, sizeof...(Names)>(FName.s, extra);
}
template <Name FName, auto Fn, Name... Names, class Policy = AttachedTag>
constexpr Row method(Policy = {}, const char* extra = "") {
    return table_row<MethodEntry<FName, Fn, Policy::value, Names...>, sizeof...(Names)>(FName.s, extra);
}
// The definitions of `rows` with their docstrings joined, terminated by a null row; made
// once and kept for the life of the process (the interpreter keeps pointers into them).
std::span<PyMethodDef> installed_rows(std::span<const std::span<const Row>> tables);
inline std::span<PyMethodDef> installed_rows(std::initializer_list<std::span<const Row>> tables) {
    return installed_rows(std::span<const std::span<const Row>>(tables.begin(), tables.size()));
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
// Makes each row into a function object bound to the module and adds it, in order.
void add_functions(PyObject* module, std::span<const Row> rows);
// As add_functions, but only sets the attributes: the names stay out of __all__.
void set_functions(PyObject* module, std::span<const Row> rows);
// A submodule of `module` named `name` ("tavelkin.linalg"; the attribute is the last part) that runs without the interpreter lock, filled by `fill`
// and attached (appended to __all__).
void add_submodule(PyObject* module, const char* name, const std::function<void(PyObject*)>& fill);

}  // namespace tvk::py
