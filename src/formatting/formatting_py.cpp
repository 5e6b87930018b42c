// The rendering functions: an array's real part as an integer, float or complex
// array, the body alone or inside the repr template, for the Python package.
#include "python/ascii_text_py.h"
#include "python/binding.h"
#include "formatting/element_text.h"
#include "python/groups.h"
#include "formatting/renderers.h"

namespace tvk::py {
namespace {

// Body renderers and the type names their repr forms carry.
struct IntBits {
    static RenderedText body(const View& a) { return format_int_array(a); }
    static constexpr const char* type_name = "int64";
};
struct Float {
    static RenderedText body(const View& a) { return format_float_array(a); }
    static constexpr const char* type_name = "float64";
};
struct Complex {
    static RenderedText body(const View& a) { return format_complex_array(a); }
    static constexpr const char* type_name = "complex128";
};
// Shares its body with str() of an ndarray, so 3.0 prints as 3 and 2/3 as 0.66666667; the repr
// form differs from repr_slot only in its type name.
struct IntValue {
    static RenderedText body(const View& a) { return array_body_text(a); }
    static constexpr const char* type_name = "int64";
};

template <class R>
Ref format_str_entry(const Array& arr) {
    // The rendered text is a temporary that lives to the end of this statement, so the view into
    // it stays valid during the call.
    return ascii_text({R::body(arr.view()).view()});
}
template <class R>
Ref format_repr_entry(const Array& arr) {
    return repr_text(R::body(arr.view()).view(), R::type_name);
}

const Row defs[] = {
    function<"_format_complex_repr", format_repr_entry<Complex>, "arr">(),
    function<"_format_complex_str", format_str_entry<Complex>, "arr">(),
    function<"_format_int_repr", format_repr_entry<IntBits>, "arr">(),
    function<"_format_int_str", format_str_entry<IntBits>, "arr">(),
    function<"_format_float_repr", format_repr_entry<Float>, "arr">(),
    function<"_format_float_str", format_str_entry<Float>, "arr">(),
    function<"_format_int_val_repr", format_repr_entry<IntValue>, "arr">(),
    function<"_format_int_val_str", format_str_entry<IntValue>, "arr">(),
};

// format_array throws std::bad_alloc when the brackets alone would be too large, and a C++
// exception must not unwind through the interpreter's C frames, so the work runs inside
// guarded_call.
PyObject* str_slot(PyObject* self) {
    return guarded_call([&] {
        // The borrow stays in scope until the Python text is built, because the renderer reads the
        // elements through a view.
        SharedBorrow b(reinterpret_cast<ArrayObject*>(self));
        return ascii_text({array_body_text(b.get().data.view()).view()}).release();
    });
}

PyObject* repr_slot(PyObject* self) {
    return guarded_call([&] {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(self));
        // The name is fixed because the elements are doubles, even where integral values print
        // without a point; release hands the new reference to the interpreter.
        return repr_text(array_body_text(b.get().data.view()).view(), "float64").release();
    });
}

const PyType_Slot slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(repr_slot)},
    {Py_tp_str, reinterpret_cast<void*>(str_slot)},
};

}  // namespace

Group formatting_group() { return {.name = "formatting", .functions = defs, .slots = slots}; }

}  // namespace tvk::py
