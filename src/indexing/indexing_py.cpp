// The ndarray class's item access (the mapping slots and the first-axis slice methods),
// the multi-axis subscripts the Python package hands over as key tuples, and the
// methods that select, repeat and overwrite elements.
#include <array>
#include <cmath>

#include "indexing/selection.h"
#include "indexing/subscript.h"
#include "python/convert.h"
#include "python/groups.h"
#include "python/ndarray_methods.h"

namespace tvk::py {
namespace {

// ---- argument kinds of this group -------------------------------------------------------
// An int (or bool) small enough for one digit of the interpreter's own: read in place.
std::optional<int64_t> small_int(PyObject* o) {
    if (!PyLong_CheckExact(o) && !PyBool_Check(o)) return std::nullopt;
    auto* v = reinterpret_cast<PyLongObject*>(o);
    if (!PyUnstable_Long_IsCompact(v)) return std::nullopt;
    return int64_t(PyUnstable_Long_CompactValue(v));
}

// An axis length: to_uint64, small ones read in place.
uint64_t axis_length(PyObject* o) {
    std::optional<int64_t> v = small_int(o);
    return v && *v >= 0 ? uint64_t(*v) : to_uint64(o);
}

// A sequence read by for_each_sequence_item, each item converted by `item`.
template <class Vec, auto item>
struct Items {
    Vec value;
};
// 1.0 when an object's imaginary part is not within EQUAL_TOLERANCE of 0, else 0.0. The
// interpreter's own numbers are read directly (float, int and bool have none), any other
// object through its attribute "imag", looked up by a name made once.
double has_imaginary_part(PyObject* o) {
    double imag = 0.0;
    if (PyComplex_CheckExact(o)) {
        imag = PyComplex_ImagAsDouble(o);
    } else if (!PyFloat_CheckExact(o) && !PyLong_CheckExact(o) && !PyBool_Check(o)) {
        static PyObject* name = PyUnicode_InternFromString("imag");
        Ref part = check(PyObject_GetAttr(o, name));
        imag = to_double(part.get());
    }
    return std::fabs(imag) > EQUAL_TOLERANCE ? 1.0 : 0.0;
}

// Axis lengths: non-negative integers; indices: signed integers; imaginary-part flags.
using Lengths = Items<Shape, axis_length>;
using Indices = Items<std::vector<int64_t>, to_int64>;
using ImaginaryFlags = Items<std::vector<double>, has_imaginary_part>;
// An ndarray, type-checked but not borrowed (the call borrows it itself, later, to change it).
struct Target {
    static constexpr bool changes_array = true;
    ArrayObject* object;
};
// A slice object.
using SliceArg = Typed<[](PyObject* o) { return PySlice_Check(o) != 0; }, Name{"slice"}>;

}  // namespace

template <class Vec, auto item>
struct Convert<Items<Vec, item>> : Simple<Items<Vec, item>> {
    static Items<Vec, item> load(PyObject* o) {
        Items<Vec, item> r;
        append_sequence(o, r.value, item);
        return r;
    }
};
template <>
struct Convert<Target> : Simple<Target> {
    static Target load(PyObject* o) { return {downcast_ndarray(o)}; }
};

namespace {

// ---- reading keys ---------------------------------------------------------------------
bool is_bool_scalar(PyObject* o) { return PyBool_Check(o) || is_foreign_bool_scalar(o); }

// An item of a boolean index list: a boolean scalar, or an object of any type named "bool"
// (another package's boolean), read by its truth value.
bool is_bool_item(PyObject* o) {
    if (is_bool_scalar(o)) return true;
    Ref name(PyType_GetName(Py_TYPE(o)));
    if (!name) {
        discard_error();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

bool truth(PyObject* o) {
    int t = PyObject_IsTrue(o);
    if (t < 0) throw PythonError{};
    return t != 0;
}

// The object as a signed 64-bit integer (int, bool, __index__); nothing when it is not one.
std::optional<int64_t> try_integer(PyObject* o) {
    if (!PyLong_Check(o) && !PyIndex_Check(o)) return std::nullopt;
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) {
        discard_error();
        return std::nullopt;
    }
    return int64_t(v);
}

// The ndarray an object stands for: itself, or its `_array` attribute; null otherwise.
PyObject* array_behind(PyObject* o, Ref& hold) {
    if (is_ndarray(o)) return o;
    // Not PyObject_HasAttr: it reports a failing lookup through sys.unraisablehook, while a
    // failed trial here is simply no array.
    static PyObject* name = PyUnicode_InternFromString("_array");
    PyObject* attr = nullptr;
    if (PyObject_GetOptionalAttr(o, name, &attr) < 0) discard_error();
    hold = Ref(attr);
    return hold && is_ndarray(hold.get()) ? hold.get() : nullptr;
}

std::string type_name(PyObject* o) {
    Ref name(PyType_GetName(Py_TYPE(o)));
    const char* s = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (!s) {
        discard_error();
        return "?";
    }
    return s;
}

IndexItem parse_list(PyObject* list, uint64_t axis_len) {
    std::vector<Ref> items;
    for_each_list_item(list, [&](PyObject* x) { items.push_back(Ref::borrow(x)); });
    bool booleans = true;
    for (const Ref& x : items) booleans = booleans && is_bool_item(x.get());
    std::vector<int64_t> indices;
    if (booleans) {  // positions of the true items, not compared with the axis
        for (size_t i = 0; i < items.size(); ++i)
            if (truth(items[i].get())) indices.push_back(int64_t(i));
        return IndexItem::of_list(std::move(indices));
    }
    for (const Ref& x : items) {
        std::optional<int64_t> v = try_integer(x.get());
        if (!v) {  // not integers: nested numbers, truncated toward zero
            return index_item_from_array(read_nested_floats(list), axis_len);
        }
        indices.push_back(from_end(*v, axis_len));
    }
    return IndexItem::of_list(std::move(indices));
}

// A slice's start, stop or step: None, or an integer clamped to the signed 64-bit range, as
// the interpreter clamps slice indices (a list reads slice(0, 10**30) as slice(0, None)).
std::optional<int64_t> slice_bound(PyObject* slice, const char* name) {
    Ref v = check(PyObject_GetAttrString(slice, name));
    if (v.get() == Py_None) return std::nullopt;
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.get(), &overflow);
    if (x == -1 && PyErr_Occurred()) throw PythonError{};
    return overflow > 0 ? INT64_MAX : overflow < 0 ? INT64_MIN : int64_t(x);
}

IndexItem parse_index_item(PyObject* item, uint64_t axis_len) {
    if (std::optional<int64_t> i = try_integer(item)) return IndexItem::of_integer(from_end(*i, axis_len));
    if (PyList_Check(item)) return parse_list(item, axis_len);
    Ref hold;
    if (PyObject* arr = array_behind(item, hold)) {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(arr));
        return index_item_from_array(b.get().data, axis_len);
    }
    if (Py_TYPE(item) == &PySlice_Type) {
        std::optional<int64_t> start = slice_bound(item, "start"), stop = slice_bound(item, "stop"),
                               step = slice_bound(item, "step");
        return IndexItem::of_slice(normalize_slice(start, stop, step, axis_len));
    }
    throw_type_error("Unsupported index type: " + type_name(item));
}

// A 1-tuple holding an array (or an array holder) of exactly `shape` with only 0 and 1 in it.
std::optional<IndexItem> parse_whole_mask(PyObject* x, const Shape& shape) {
    Ref hold;
    PyObject* arr = array_behind(x, hold);
    if (!arr) return std::nullopt;
    try {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(arr));
        return whole_array_mask(b.get().data, shape);
    } catch (const Error& e) {
        if (e.type != ErrorType::Runtime) throw;
        return std::nullopt;  // held exclusively elsewhere: read as an ordinary item
    }
}

std::vector<IndexItem> parse_index_key(PyObject* key, const Shape& shape) {
    if (!PyTuple_Check(key)) throw_not_instance(key, "tuple");
    Py_ssize_t n = PyTuple_GET_SIZE(key);
    std::vector<IndexItem> items;
    if (n == 1)
        if (std::optional<IndexItem> mask = parse_whole_mask(PyTuple_GET_ITEM(key, 0), shape)) {
            items.push_back(std::move(*mask));
            return items;
        }
    for (Py_ssize_t j = 0; j < n; ++j)
        items.push_back(parse_index_item(PyTuple_GET_ITEM(key, j), size_t(j) < shape.size() ? shape[size_t(j)] : 0));
    extend_index_items(items, shape);
    return items;
}

// A single element's key: one int (or bool) per axis of `shape`, at most ELEMENT_AXES of
// them, read without the general parse; nothing for any other key. Such items have no
// attribute and no conversion of their own to run, so the general parse, which reads them
// the same, may read them again.
constexpr size_t ELEMENT_AXES = 8;
using ElementKey = std::array<int64_t, ELEMENT_AXES>;
std::optional<ElementKey> element_key(PyObject* key, const Shape& shape) {
    if (!PyTuple_Check(key) || size_t(PyTuple_GET_SIZE(key)) != shape.size() || shape.size() > ELEMENT_AXES)
        return std::nullopt;
    ElementKey indices;
    for (size_t k = 0; k < shape.size(); ++k) {
        PyObject* item = PyTuple_GET_ITEM(key, Py_ssize_t(k));
        if (std::optional<int64_t> v = small_int(item)) {
            indices[k] = *v;
            continue;
        }
        if (!PyLong_CheckExact(item)) return std::nullopt;
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
        if (overflow) return std::nullopt;  // the general parse refuses it in its own words
        indices[k] = int64_t(v);
    }
    return indices;
}

// A plain number as the value of one element: a float, an int or bool a float holds, or a
// complex; nothing for anything else, which value_to_ndarray reads.
std::optional<ElementValue> element_value(PyObject* value) {
    if (PyFloat_CheckExact(value)) return ElementValue{PyFloat_AS_DOUBLE(value), std::nullopt};
    if (PyComplex_CheckExact(value)) {
        Py_complex c = PyComplex_AsCComplex(value);
        return ElementValue{c.real, c.imag};
    }
    if (PyLong_CheckExact(value) || PyBool_Check(value)) {
        double v = PyLong_AsDouble(value);
        if (v == -1.0 && PyErr_Occurred()) {
            discard_error();  // too large: value_to_ndarray says what follows
            return std::nullopt;
        }
        return ElementValue{v, std::nullopt};
    }
    return std::nullopt;
}

// ---- module functions ---------------------------------------------------------------------
PyObject* getitem_multi_entry(const NdArray& a, Object key, const Lengths& shape) {
    if (std::optional<ElementKey> at = element_key(key, shape.value)) {
        ElementValue v = element(a, shape.value, at->data());
        if (!v.im) return wrap_scalar(v.re);
        return wrap_ndarray(NdArray(Array::scalar(v.re), Array::scalar(*v.im)));
    }
    std::vector<IndexItem> items = parse_index_key(key, shape.value);
    return to_python(select_items(a, shape.value, items));
}

void setitem_multi_entry(Target a, Object key, const Lengths& shape, Object value) {
    if (std::optional<ElementKey> at = element_key(key, shape.value))
        if (std::optional<ElementValue> v = element_value(value)) {
            ExclusiveBorrow target(a.object);
            assign_element(target.get(), shape.value, at->data(), *v);
            return;
        }
    std::vector<IndexItem> items = parse_index_key(key, shape.value);
    NdArray v = value_to_ndarray(value);
    // Taken after the key and the value are read, so either may be the array itself.
    ExclusiveBorrow target(a.object);
    assign_items(target.get(), shape.value, items, v);
}

double getitem_scalar_entry(const NdArray& a, const Indices& indices) { return element_at(a, indices.value); }

// The flags are made as the sequence is read, in one pass.
Array iscomplex_cpx_entry(const ImaginaryFlags& data) { return Array::from_vector(Shape{data.value.size()}, data.value); }

const Row functions[] = {
    function<"getitem_multi", getitem_multi_entry, "a", "key", "shape">(),
    function<"getitem_scalar", getitem_scalar_entry, "a", "indices">(),
    function<"setitem_multi", setitem_multi_entry, "a", "key", "shape", "value">(),
    function<"iscomplex_cpx", iscomplex_cpx_entry, "data">(),
    function<"masked_select", masked_select, "a", "mask", "block">(),
};

// ---- first-axis slices ----------------------------------------------------------------------
// The slice's own normalisation against the first axis (a zero step is its ValueError).
NormalizedSlice first_axis_range(const NdArray& a, PyObject* slice) {
    if (a.ndim() == 0) throw_index_error("Scalar array does not support slicing");
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) throw PythonError{};
    Py_ssize_t len = Py_ssize_t(std::min<uint64_t>(a.shape()[0], uint64_t(PY_SSIZE_T_MAX)));
    PySlice_AdjustIndices(len, &start, &stop, step);
    return {int64_t(start), int64_t(stop), int64_t(step)};
}

NdArray ndarray_getitem_slice_entry(const NdArray& a, SliceArg py_slice) {
    return first_axis_slice(a, first_axis_range(a, py_slice.object));
}

void ndarray_setitem_slice_entry(NdArray& a, SliceArg py_slice, Object value) {
    NdArray v = value_to_ndarray(value);
    assign_first_axis_slice(a, first_axis_range(a, py_slice.object), v);
}

// ---- other methods ------------------------------------------------------------------------
// take's axis is required and may be None.
Array ndarray_take_entry(const NdArray& a, const NdArray& indices, OrNone<int64_t> axis) {
    return take(a, indices, axis);
}

void ndarray_resize_entry(ArrayObject* self, Object new_shape) {
    ExclusiveBorrow borrow(self);
    Shape shape = parse_shape_arg(new_shape);
    refuse_while_exported(self);
    resize(borrow.get(), shape);
}

const Row methods[] = {
    method<"repeat", repeat, "repeats", "axis">(),
    method<"fill", fill, "value">(),
    method<"take", ndarray_take_entry, "indices", "axis">(),
    method<"put", put, "indices", "values">(),
    method<"resize", ndarray_resize_entry, "new_shape">(),
    method<"__getitem_slice__", ndarray_getitem_slice_entry, "py_slice">(),
    method<"__setitem_slice__", ndarray_setitem_slice_entry, "py_slice", "value">(),
};

PyObject* element(const NdArray& a, ptrdiff_t re_offset, ptrdiff_t im_offset) {
    double re = a.data.origin()[re_offset];
    if (!a.imag) return PyFloat_FromDouble(re);
    return PyComplex_FromDoubles(re, a.imag->origin()[im_offset]);
}

// ---- the mapping slots ---------------------------------------------------------------------
PyObject* subscript_slot(PyObject* self, PyObject* key) {
    return guarded([&]() -> PyObject* {
        SharedBorrow borrow(reinterpret_cast<ArrayObject*>(self));
        const NdArray& a = borrow.get();
        if (std::optional<int64_t> i = try_integer(key)) {
            if (a.ndim() == 0) return element(a, 0, 0);  // the index does not matter
            size_t p = first_axis_position(a, *i);
            if (a.ndim() == 1)
                return element(a, ptrdiff_t(p) * a.data.strides()[0], a.imag ? ptrdiff_t(p) * a.imag->strides()[0] : 0);
            return to_python(first_axis_row(a, p));
        }
        if (PyList_Check(key)) {  // a boolean mask over the flattened array
            std::vector<uint8_t> mask;
            for_each_list_item(key, [&](PyObject* x) {
                if (!is_bool_scalar(x)) throw_type_error("Boolean index list must contain only booleans");
                mask.push_back(truth(x) ? 1 : 0);
            });
            return to_python(select_flat(a, mask));
        }
        if (is_ndarray(key)) {  // a mask by value over the flattened array
            std::optional<SharedBorrow> k;
            try {
                k.emplace(reinterpret_cast<ArrayObject*>(key));
            } catch (const Error&) {
                throw_type_error("Unsupported index type");
            }
            return to_python(select_flat(a, k->get().data));
        }
        throw_type_error("Unsupported index type");
    });
}

int ass_subscript_slot(PyObject* self, PyObject* key, PyObject* value) {
    return guarded_int([&] {
        if (!value) throw Error(ErrorType::NotImplemented, "can't delete item");
        ExclusiveBorrow borrow(reinterpret_cast<ArrayObject*>(self));
        NdArray& a = borrow.get();
        // Masks select on reading only; the write by mask is setitem_multi's.
        if (PyList_Check(key) || is_ndarray(key)) throw_type_error("boolean mask assignment is not supported; use setitem_multi");
        int64_t index;
        try {
            index = to_int64(key);
        } catch (...) {
            rethrow_foreign();
            set_error_from_current_exception();
            add_processing_note("index");
            throw PythonError{};
        }
        if (a.ndim() == 0) throw_index_error("Scalar array does not support item assignment");
        // Read while the array is held: a value that is the array itself cannot be read.
        NdArray v = value_to_ndarray(value);
        assign_first_axis_row(a, index, v);
        return 0;
    });
}

const PyType_Slot slots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(subscript_slot)},
    {Py_mp_ass_subscript, reinterpret_cast<void*>(ass_subscript_slot)},
};

}  // namespace

Group indexing_group() { return {"indexing", functions, methods, slots}; }

}  // namespace tvk::py
