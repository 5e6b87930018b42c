// The ndarray class: construction, attributes, length, conversion back to Python
// values, and the class's slot, method and attribute tables.
#include <array>
#include <new>
#include <vector>

#include "core/interrupt.h"
#include "python/binding.h"
#include "python/convert.h"
#include "python/groups.h"
#include "python/ndarray_methods.h"

namespace tvk::py {
namespace {

// ---- construction ---------------------------------------------------------------
NdArray construct(Object data) { return ndarray_from_pyobject(data); }
using Constructor = FunctionEntry<"ndarray.__new__", construct, Interp::Attached, "data">;

PyObject* ndarray_vectorcall(PyObject*, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return Constructor::call(nullptr, args, Py_ssize_t(nargsf), kwnames);
}

PyObject* ndarray_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return call_from_tuple<Constructor>(args, kwargs);
}

void ndarray_dealloc(PyObject* o) {
    auto* a = reinterpret_cast<ArrayObject*>(o);
    if (a->state.load(std::memory_order_acquire) & (FORM_INLINE | FORM_HELD)) destroy_record(a);
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    Py_DECREF(type);
}

// ---- attributes -------------------------------------------------------------------
PyObject* dims_to_tuple(const Shape& shape) {
    Ref t = check(PyTuple_New(Py_ssize_t(shape.size())));
    for (size_t i = 0; i < shape.size(); ++i)
        PyTuple_SET_ITEM(t.get(), Py_ssize_t(i), check(PyLong_FromUnsignedLongLong(shape[i])).release());
    return t.release();
}

PyObject* attr_shape(const NdArray& a) { return dims_to_tuple(a.shape()); }
uint64_t attr_ndim(const NdArray& a) { return a.ndim(); }
uint64_t attr_size(const NdArray& a) { return a.size(); }
PyObject* attr_dtype(const NdArray& a) {
    static PyObject* f64 = PyUnicode_InternFromString("float64");
    static PyObject* c128 = PyUnicode_InternFromString("complex128");
    return Py_NewRef(a.imag ? c128 : f64);
}
NdArray attr_T(const NdArray& a) { return array_transpose(a); }
NdArray attr_real(const NdArray& a) { return NdArray(a.data.clone()); }
bool attr_is_complex(const NdArray& a) { return a.is_complex(); }
NdArray attr_imag(const NdArray& a) {
    if (a.imag) return NdArray(a.imag->clone());
    return NdArray(Array::zeros(a.shape()));
}

Py_ssize_t ndarray_length(PyObject* self) {
    try {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(self));
        const Shape& s = b.get().shape();
        if (s.empty()) throw_type_error("len() of unsized object");
        if (s[0] > size_t(PY_SSIZE_T_MAX)) throw Error(ErrorType::Overflow, "");
        return Py_ssize_t(s[0]);
    } catch (...) {
        rethrow_foreign();
        set_error_from_current_exception();
        return -1;
    }
}

// ---- truth and number conversion ---------------------------------------------------
// One element (0-d included): true when it is not zero (NaN is true); no element: false;
// more: ValueError, as the answer would be ambiguous.
int ndarray_bool(PyObject* self) {
    return guarded_int([&] {
        SharedBorrow b(reinterpret_cast<ArrayObject*>(self));
        const NdArray& a = b.get();
        size_t n = a.size();
        if (n == 0) return 0;
        if (n > 1) throw_value_error("The truth value of an array with more than one element is ambiguous");
        return int(*a.data.origin() != 0.0 || (a.imag && *a.imag->origin() != 0.0));
    });
}

// float() and int() of an array are refused: without these slots the interpreter would
// parse the exported bytes as text.
PyObject* ndarray_float(PyObject*) {
    return guarded([]() -> PyObject* { throw_type_error("an ndarray cannot be converted to float"); });
}
PyObject* ndarray_int(PyObject*) {
    return guarded([]() -> PyObject* { throw_type_error("an ndarray cannot be converted to int"); });
}

// ---- tolist and item --------------------------------------------------------------
// Nested lists, one level per axis, elements in logical order; `make(offsets)` builds the
// Python value of the element at those element offsets of the K parts. Built with an
// explicit stack rather than recursion, so an array with very many axes costs neither
// C stack nor copies of its shape.
template <size_t K, class Make>
PyObject* nested_lists(const Shape& shape, const std::array<const Strides*, K>& strides, Make&& make) {
    using Offsets = std::array<ptrdiff_t, K>;
    size_t nd = shape.size();
    if (nd == 0) return check(make(Offsets{})).release();
    auto step = [&](Offsets o, size_t axis, size_t i) {
        for (size_t k = 0; k < K; ++k) o[k] += ptrdiff_t(i) * (*strides[k])[axis];
        return o;
    };
    struct Frame {
        PyObject* list;
        size_t axis, next;
        Offsets offsets;
    };
    // A list is hidden from the collector until all its items are set: the checks below may
    // run a collection or a signal handler, and neither may find a list holding nulls.
    auto new_list = [](size_t n) {
        if (n > size_t(PY_SSIZE_T_MAX)) throw std::bad_alloc();  // no list can be that long
        Ref list = check(PyList_New(Py_ssize_t(n)));
        PyObject_GC_UnTrack(list.get());
        return list;
    };
    auto finish = [](std::vector<Frame>& stack) {
        PyObject_GC_Track(stack.back().list);
        stack.pop_back();
    };
    Ref root = new_list(shape[0]);
    try {
        std::vector<Frame> stack{{root.get(), 0, 0, Offsets{}}};
        ObjectTally tally;  // one for the whole array, whatever the length of its rows
        while (!stack.empty()) {
            Frame& f = stack.back();
            size_t len = shape[f.axis];
            if (f.axis + 1 == nd) {  // the innermost axis holds the elements themselves
                // The list's own item slots, written in a plain loop: this is the whole cost
                // that is ours in making millions of floats.
                PyObject** items = reinterpret_cast<PyListObject*>(f.list)->ob_item;
                Offsets at = f.offsets, by;
                for (size_t k = 0; k < K; ++k) by[k] = (*strides[k])[f.axis];
                for (size_t i = 0; i < len; ++i, ++tally) {
                    PyObject* x = make(at);
                    if (!x) throw PythonError{};
                    items[i] = x;
                    for (size_t k = 0; k < K; ++k) at[k] += by[k];
                }
                finish(stack);
            } else if (f.next == len) {
                finish(stack);
            } else {
                // Items not set yet are null, which a list discarded on an error tolerates (and
                // its deallocation takes an untracked list as it is).
                PyObject* child = new_list(shape[f.axis + 1]).release();
                PyList_SET_ITEM(f.list, Py_ssize_t(f.next), child);
                ++tally;  // many short rows: their lists cost as much as their elements
                Frame inner{child, f.axis + 1, 0, step(f.offsets, f.axis, f.next)};
                ++f.next;
                stack.push_back(inner);
            }
        }
    } catch (const Interrupted&) {
        free_after_answer(std::move(root));
        throw;
    }
    return root.release();
}

// A new float, made as the documented object allocation makes any object of a type
// (PyObject_New) rather than through PyFloat_FromDouble, whose look-up of a per-thread
// list of freed floats (empty while a long list is made) is a tenth of the cost.
PyObject* new_float(double v) {
    PyFloatObject* f = PyObject_New(PyFloatObject, &PyFloat_Type);
    if (f) f->ob_fval = v;
    return reinterpret_cast<PyObject*>(f);
}

PyObject* ndarray_tolist_entry(const NdArray& a) {
    const double* re = a.data.origin();
    if (!a.imag)
        return nested_lists<1>(a.shape(), {&a.data.strides()},
                               [&](const std::array<ptrdiff_t, 1>& k) { return new_float(re[k[0]]); });
    const double* im = a.imag->origin();
    return nested_lists<2>(a.shape(), {&a.data.strides(), &a.imag->strides()},
                           [&](const std::array<ptrdiff_t, 2>& k) { return PyComplex_FromDoubles(re[k[0]], im[k[1]]); });
}

double ndarray_item_entry(const NdArray& a, VarArgs args) {
    const Shape& shape = a.shape();
    size_t n = shape.size();
    if (args.size() == 0) {
        if (a.size() != 1) throw_value_error("item requires exactly one element array when no indices given");
        return *a.data.origin();
    }
    SmallVec<size_t> index(n, 0);
    size_t k = std::min(args.size(), n);
    for (size_t p = 0; p < k; ++p) {
        int64_t v = to_int64(args[p]);
        // From the end for a negative index; unsigned, as an axis may be longer than INT64_MAX.
        uint64_t i = v < 0 ? shape[p] - (0 - uint64_t(v)) : uint64_t(v);
        if ((v < 0 && 0 - uint64_t(v) > shape[p]) || i >= shape[p]) throw_index_error("Index out of bounds");
        index[p] = size_t(i);
    }
    for (size_t p = k; p < n; ++p)
        if (shape[p] == 0) throw_index_error("Index out of bounds");
    return a.data.at(index.data());
}

// ---- tables -----------------------------------------------------------------------
NdArray ndarray_copy_entry(const NdArray& a) { return a.clone(); }
uint64_t ndarray_sizeof_entry(ArrayObject* self) { return object_size(self); }

// The class's own rows; the themes' rows follow them.
const Row own_methods[] = {
    method<"copy", ndarray_copy_entry>(),
    method<"tolist", ndarray_tolist_entry>(),
    method<"item", ndarray_item_entry, "args">(),
    method<"__sizeof__", ndarray_sizeof_entry>(),
};

PyGetSetDef getters[] = {
    getter<attr_shape>("shape"),
    getter<attr_array_interface>("__array_interface__"),
    getter<attr_ndim>("ndim"),
    getter<attr_size>("size"),
    getter<attr_dtype>("dtype"),
    getter<attr_flags>("flags"),
    getter<attr_T>("T"),
    getter<attr_real>("real", "实部（复数数组返回实部，实数数组返回自身副本）。"),
    getter<attr_is_complex>("is_complex", "是否为复数数组（存在虚部）。"),
    getter<attr_imag>("imag", "虚部（复数数组返回虚部，实数数组返回全零数组）。"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char ndarray_doc[] =
    "ndarray(data)\n--\n\n"
    "多维数组。底层记录为 NdArray：data 始终保存实部并决定数组形状；"
    "复数数组另有 imag 保存虚部，形状与 data 相同；实数数组没有 imag。";

// The class's own slots; the themes' slots and rows are collected from the groups.
const PyType_Slot own_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(ndarray_new)},
    {Py_mp_length, reinterpret_cast<void*>(ndarray_length)},
    {Py_tp_iter, reinterpret_cast<void*>(ndarray_iter)},
    {Py_bf_getbuffer, reinterpret_cast<void*>(ndarray_getbuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(ndarray_releasebuffer)},
    {Py_nb_bool, reinterpret_cast<void*>(ndarray_bool)},
    {Py_nb_float, reinterpret_cast<void*>(ndarray_float)},
    {Py_nb_int, reinterpret_cast<void*>(ndarray_int)},
    {Py_tp_dealloc, reinterpret_cast<void*>(ndarray_dealloc)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},  // arrays are mutable
    {Py_tp_doc, const_cast<char*>(ndarray_doc)},
    {Py_tp_getset, getters},
};

PyType_Spec spec = {"builtins.ndarray", int(sizeof(ArrayObject)), 0, Py_TPFLAGS_DEFAULT, nullptr};

std::atomic<PyTypeObject*> g_ndarray_type{nullptr};

}  // namespace

PyTypeObject* ndarray_type_or_null() {
    if (PyTypeObject* t = g_ndarray_type.load(std::memory_order_acquire)) return t;  // every new object asks
    static const bool collected = [] {
        std::vector<std::span<const Row>> tables{own_methods, pickling_methods()};
        // Kept for the life of the process, like the rows.
        auto* slots = new std::vector<PyType_Slot>(std::begin(own_slots), std::end(own_slots));
        for (const Group& g : module_groups()) {
            tables.push_back(g.methods);
            slots->insert(slots->end(), g.slots.begin(), g.slots.end());
        }
        slots->push_back({Py_tp_methods, installed_rows(tables).data()});
        slots->push_back({0, nullptr});
        spec.slots = slots->data();
        return true;
    }();
    (void)collected;
    return class_type_or_null(g_ndarray_type, spec, [](PyTypeObject* t) { set_type_vectorcall(t, ndarray_vectorcall); });
}

void register_ndarray_class(PyObject* module) {
    PyTypeObject* t = ndarray_type_or_null();
    if (!t) throw PythonError{};
    add_object(module, "ndarray", reinterpret_cast<PyObject*>(t));
    add_rebuild_function(module);
}

}  // namespace tvk::py
