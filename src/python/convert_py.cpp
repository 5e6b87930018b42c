#include "python/convert.h"

#include <algorithm>
#include <optional>

#include "core/copy.h"
#include "python/binding.h"

namespace tvk::py {

namespace {

// Nested data deeper than this is refused: a self-referencing list or a tolist()
// that returns its own object would otherwise recurse without end.
constexpr int kMaxDepth = 64;

void check_depth(int depth) {
    if (depth > kMaxDepth) throw_value_error("Nesting of the data is too deep");
}

PyObject* tolist_name() {
    static PyObject* name = PyUnicode_InternFromString("tolist");
    return name;
}

// Calls o.tolist(); null (error discarded) when it fails.
Ref call_tolist(PyObject* o) {
    PyObject* args[] = {o};
    PyObject* r = PyObject_VectorcallMethod(tolist_name(), args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    if (!r) discard_error();
    return Ref(r);
}

// Float conversion; false (error discarded) when the object has none.
bool try_double(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    // None of these converts to a float: skip making and discarding the exception (a
    // microsecond, which a list of complex numbers paid per element).
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o) || PyComplex_CheckExact(o)) return false;
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        discard_error();
        return false;
    }
    out = v;
    return true;
}

// Room for `more` values after those in `out`: a hint (a list may change meanwhile), grown
// geometrically, since an exact reserve per row of nested data would copy the whole vector
// once per row.
void reserve_more(std::vector<double>& out, size_t more) {
    size_t want = out.size() + more;
    if (want > out.capacity()) out.reserve(std::max(want, 2 * out.capacity()));
}

[[noreturn]] void ragged() { throw_value_error("All sub-arrays must have the same shape"); }

// Snapshot of a list's or tuple's items (new references).
std::vector<Ref> snapshot(PyObject* o) {
    std::vector<Ref> items;
    if (PyTuple_Check(o)) {
        Py_ssize_t n = PyTuple_GET_SIZE(o);
        items.reserve(size_t(n));
        for (Py_ssize_t i = 0; i < n; ++i) items.push_back(Ref::borrow(PyTuple_GET_ITEM(o, i)));
    } else {
        items.reserve(size_t(PyList_GET_SIZE(o)));  // a hint: the list may change meanwhile
        for_each_list_item(o, [&](PyObject* item) { items.push_back(Ref::borrow(item)); });
    }
    return items;
}

// Appends the elements of `o` to out and returns its shape.
Shape floats_into(PyObject* o, std::vector<double>& out, int depth) {
    check_depth(depth);
    double v;
    if (try_double(o, v)) {
        out.push_back(v);
        return {};
    }
    if (PyList_Check(o)) {
        size_t mark = out.size();
        size_t count = 0;
        bool flat = true;
        reserve_more(out, size_t(PyList_GET_SIZE(o)));
        for_each_list_item(o, [&](PyObject* item) {
            double x;
            if (!try_double(item, x)) return flat = false;
            out.push_back(x);
            ++count;
            return true;
        });
        if (flat) return Shape{count};
        out.resize(mark);
        count = 0;
        Shape first;
        for_each_list_item(o, [&](PyObject* item) {
            Shape s = floats_into(item, out, depth + 1);
            if (count == 0) first = s;
            else if (!(s == first)) ragged();
            ++count;
        });
        if (count == 0) return Shape{0};  // emptied meanwhile
        Shape shape{count};
        for (size_t d : first) shape.push_back(d);
        return shape;
    }
    long iv = PyLong_AsLong(o);
    if (!(iv == -1 && PyErr_Occurred()) && iv >= INT32_MIN && iv <= INT32_MAX) {
        out.push_back(double(iv));
        return {};
    }
    if (PyErr_Occurred()) discard_error();
    Ref list = call_tolist(o);
    if (!list) throw_type_error("Unsupported data type");
    return floats_into(list.get(), out, depth + 1);
}

Shape sequence_into(PyObject* o, std::vector<double>& re, std::vector<double>& im, bool& saw_complex, int depth) {
    check_depth(depth);
    double v;
    if (try_double(o, v)) {
        re.push_back(v);
        im.push_back(0.0);
        return {};
    }
    if (PyComplex_Check(o)) {
        re.push_back(PyComplex_RealAsDouble(o));
        im.push_back(PyComplex_ImagAsDouble(o));
        saw_complex = true;
        return {};
    }
    if (PyList_Check(o) || PyTuple_Check(o)) {
        std::vector<Ref> items = snapshot(o);
        if (items.empty()) return Shape{0};
        reserve_more(re, items.size());
        reserve_more(im, items.size());
        Shape first;
        ObjectTally tally;
        for (size_t i = 0; i < items.size(); ++i, ++tally) {
            Shape s = sequence_into(items[i].get(), re, im, saw_complex, depth + 1);
            if (i == 0) first = s;
            else if (!(s == first)) ragged();
        }
        Shape shape{items.size()};
        for (size_t d : first) shape.push_back(d);
        return shape;
    }
    Ref list = call_tolist(o);
    if (!list) throw_type_error("Unsupported data type");
    return sequence_into(list.get(), re, im, saw_complex, depth + 1);
}

// The kinds of build_array's scalars, as bits.
enum : unsigned { SAW_FLOAT = 1, SAW_INT = 2, SAW_BOOL = 4 };

// One scalar of build_array's reader: its kind, its value in `v`; 0 when `o` is not a bool,
// an int or a float.
inline unsigned kind_scalar(PyObject* o, double& v) {
    if (PyFloat_CheckExact(o)) {
        v = PyFloat_AS_DOUBLE(o);
        return SAW_FLOAT;
    }
    if (PyBool_Check(o)) {
        v = o == Py_True ? 1.0 : 0.0;
        return SAW_BOOL;
    }
    if (PyLong_Check(o) || PyFloat_Check(o)) {
        v = to_double(o);  // an int beyond the float range raises OverflowError
        return PyLong_Check(o) ? SAW_INT : SAW_FLOAT;
    }
    return 0;
}

// f(item) for every item of a list (item by item) or a tuple; an f that returns false stops.
template <class F>
void for_each_item(PyObject* o, F&& f) {
    if (PyList_Check(o)) return for_each_list_item(o, f);
    for_each_tuple_item(o, f);
}

// Read like floats_into: a sequence of numbers in one pass straight into the flat data,
// read again item by item only when an item is a sequence itself.
Shape kinds_into(PyObject* o, std::vector<double>& out, unsigned& kinds, int depth) {
    check_depth(depth);
    double v;
    if (unsigned k = kind_scalar(o, v)) {
        out.push_back(v);
        kinds |= k;
        return {};
    }
    if (!PyList_Check(o) && !PyTuple_Check(o)) {
        Ref list = call_tolist(o);
        if (!list) throw_type_error("non-numeric element");
        return kinds_into(list.get(), out, kinds, depth + 1);
    }
    size_t mark = out.size();
    reserve_more(out, size_t(Py_SIZE(o)));
    unsigned seen = 0;
    bool flat = true;
    size_t count = 0;
    for_each_item(o, [&](PyObject* item) {
        unsigned k = kind_scalar(item, v);
        if (!k) return flat = false;
        out.push_back(v);
        seen |= k;
        ++count;
        return true;
    });
    if (flat) {
        kinds |= seen;
        return Shape{count};
    }
    out.resize(mark);
    count = 0;
    Shape first;
    for_each_item(o, [&](PyObject* item) {
        Shape s = kinds_into(item, out, kinds, depth + 1);
        if (count == 0) first = s;
        else if (!(s == first)) ragged();
        ++count;
        return true;
    });
    if (count == 0) return Shape{0};  // emptied meanwhile
    Shape shape{count};
    for (size_t d : first) shape.push_back(d);
    return shape;
}

}  // namespace

NestedReal read_nested_floats(PyObject* o) {
    NestedReal r;
    r.shape = floats_into(o, r.data, 0);
    return r;
}

NestedComplex read_nested_sequence(PyObject* o) {
    NestedComplex r;
    r.shape = sequence_into(o, r.re, r.im, r.saw_complex, 0);
    return r;
}

NestedKinds read_nested_numbers_with_kinds(PyObject* o) {
    NestedKinds r;
    unsigned kinds = 0;
    r.shape = kinds_into(o, r.data, kinds, 0);
    r.saw_float = kinds & SAW_FLOAT;
    r.saw_int = kinds & SAW_INT;
    r.saw_bool = kinds & SAW_BOOL;
    return r;
}

namespace {
NdArray from_complex_reader(PyObject* o) {
    NestedComplex c = read_nested_sequence(o);
    Array re = Array::from_vector(c.shape, c.re);
    if (!c.saw_complex) return NdArray(std::move(re));
    return NdArray(std::move(re), Array::from_vector(c.shape, c.im));
}
}  // namespace

std::optional<NdArray> row_major_copy(PyObject* o, bool with_imag) {
    if (!is_ndarray(o)) return std::nullopt;
    std::optional<SharedBorrow> b;
    try {
        b.emplace(reinterpret_cast<ArrayObject*>(o));
    } catch (const Error&) {
        return std::nullopt;
    }
    const NdArray& x = b->get();
    NdArray r(copy_row_major(x.data.view()));
    if (x.imag && with_imag) r.imag = copy_row_major(x.imag->view());
    return r;
}

NdArray ndarray_from_pyobject(PyObject* o) {
    if (PyFloat_CheckExact(o)) return NdArray(Array::scalar(PyFloat_AS_DOUBLE(o)));
    // The class cannot be subclassed: no tolist() of another's to honour. Held exclusively
    // by another call, it is read as any other object (and refused there likewise).
    if (Py_TYPE(o) == ndarray_type())
        if (std::optional<NdArray> r = row_major_copy(o)) return std::move(*r);
    try {
        NestedReal r = read_nested_floats(o);
        return NdArray(Array::from_vector(r.shape, r.data));
    } catch (const PythonError&) {
        discard_error();
    } catch (const Error&) {
    }
    return from_complex_reader(o);
}

NdArray value_to_ndarray(PyObject* o) {
    double v;
    if (try_double(o, v)) return NdArray(Array::scalar(v));
    if (PyComplex_Check(o))
        return NdArray(Array::scalar(PyComplex_RealAsDouble(o)), Array::scalar(PyComplex_ImagAsDouble(o)));
    if (is_ndarray(o)) {
        try {
            SharedBorrow b(reinterpret_cast<ArrayObject*>(o));
            return b.get().clone();
        } catch (const Error&) {
        }
    }
    return from_complex_reader(o);
}

}  // namespace tvk::py
