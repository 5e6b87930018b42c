// The rendering functions: an array's real part as an integer, float or complex
// array, the body alone or inside the repr template, for the Python package.
#include "lib/ascii_text_py.h"
#include "lib/binding.h"
#include "lib/element_text.h"
#include "lib/groups.h"
#include "renderers.h"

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
struct IntValue {
    static RenderedText body(const View& a) { return array_body_text(a); }
    static constexpr const char* type_name = "int64";
};

template <class R>
Ref render_str(const NdArray& arr) {
    return ascii_text({R::body(arr.data.view()).view()});
}
template <class R>
Ref render_repr(const NdArray& arr) {
    return repr_text(R::body(arr.data.view()).view(), R::type_name);
}

PyMethodDef defs[] = {
    function<"_format_complex_repr", render_repr<Complex>, "arr">("_format_complex_repr(arr)\n--\n\n"),
    function<"_format_complex_str", render_str<Complex>, "arr">("_format_complex_str(arr)\n--\n\n"),
    function<"_format_int_repr", render_repr<IntBits>, "arr">("_format_int_repr(arr)\n--\n\n"),
    function<"_format_int_str", render_str<IntBits>, "arr">("_format_int_str(arr)\n--\n\n"),
    function<"_format_float_repr", render_repr<Float>, "arr">("_format_float_repr(arr)\n--\n\n"),
    function<"_format_float_str", render_str<Float>, "arr">("_format_float_str(arr)\n--\n\n"),
    function<"_format_int_val_repr", render_repr<IntValue>, "arr">("_format_int_val_repr(arr)\n--\n\n"),
    function<"_format_int_val_str", render_str<IntValue>, "arr">("_format_int_val_str(arr)\n--\n\n"),
};

}  // namespace

void register_formatting_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
