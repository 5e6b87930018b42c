// Two small classes that complete ndarray: ArrayFlags, the constant layout report of
// the `flags` attribute, and ndarray_iter, the iterator over an array's first axis.
#include <atomic>
#include <new>
#include <vector>

#include "python/groups.h"
#include "python/ndarray_methods.h"

namespace tvk::py {

namespace {

template <class T>
void destroy_object(PyObject* o) {
    reinterpret_cast<T*>(o)->~T();
    PyTypeObject* type = Py_TYPE(o);
    type->tp_free(o);
    Py_DECREF(type);
}

template <class T>
T* allocate(PyTypeObject* type) {
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw PythonError{};
    return reinterpret_cast<T*>(o);
}

// ---- ArrayFlags -------------------------------------------------------------------
struct FlagsObject {
    PyObject_HEAD
    std::atomic<int64_t> borrow_count;
};

template <bool Value>
PyObject* flag(PyObject* self, void*) {
    return guarded([&] {
        SharedCount hold(reinterpret_cast<FlagsObject*>(self)->borrow_count);
        return PyBool_FromLong(Value);
    });
}

PyObject* flags_text(PyObject* self) {
    return guarded([&] {
        SharedCount hold(reinterpret_cast<FlagsObject*>(self)->borrow_count);
        return PyUnicode_FromString(
            "  C_CONTIGUOUS : true\n"
            "  F_CONTIGUOUS : true\n"
            "  OWNDATA : true\n"
            "  WRITEABLE : true\n"
            "  ALIGNED : true\n"
            "  WRITEBACKIFCOPY : false\n"
            "  UPDATEIFCOPY : false");
    });
}

PyGetSetDef flags_getters[] = {
    {"C_CONTIGUOUS", flag<true>, nullptr, nullptr, nullptr},
    {"F_CONTIGUOUS", flag<true>, nullptr, nullptr, nullptr},
    {"OWNDATA", flag<true>, nullptr, nullptr, nullptr},
    {"WRITEABLE", flag<true>, nullptr, nullptr, nullptr},
    {"ALIGNED", flag<true>, nullptr, nullptr, nullptr},
    {"WRITEBACKIFCOPY", flag<false>, nullptr, nullptr, nullptr},
    {"UPDATEIFCOPY", flag<false>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot flags_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_object<FlagsObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(flags_text)},
    {Py_tp_str, reinterpret_cast<void*>(flags_text)},
    {Py_tp_getset, flags_getters},
    {Py_tp_doc, const_cast<char*>("数组内存布局标志（只读）。")},
    {0, nullptr},
};

PyType_Spec flags_spec = {"builtins.ArrayFlags", int(sizeof(FlagsObject)), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, flags_slots};
std::atomic<PyTypeObject*> g_flags_type{nullptr};

// ---- ndarray_iter -----------------------------------------------------------------
struct IterObject {
    PyObject_HEAD
    std::vector<NdArray> items;
    uint64_t position;
    std::atomic<int64_t> borrow_count;
};

PyObject* iter_next(PyObject* self) {
    return guarded([&]() -> PyObject* {
        auto* it = reinterpret_cast<IterObject*>(self);
        std::optional<NdArray> item;
        {
            ExclusiveCount hold(it->borrow_count);
            if (it->position >= it->items.size()) return nullptr;  // exhausted: no exception set
            item = std::move(it->items[it->position++]);  // each item is handed out once
        }
        return wrap_ndarray(std::move(*item));
    });
}

PyType_Slot iter_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(destroy_object<IterObject>)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iter_next)},
    {Py_tp_doc, const_cast<char*>("ndarray 迭代器")},
    {0, nullptr},
};

PyType_Spec iter_spec = {"builtins.ndarray_iter", int(sizeof(IterObject)), 0,
                         Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, iter_slots};
std::atomic<PyTypeObject*> g_iter_type{nullptr};

// Single elements for fewer than two axes, else the slices along axis 0, each a copy.
std::vector<NdArray> first_axis_items(const NdArray& a) {
    std::vector<NdArray> items;
    if (a.ndim() < 2) {
        std::vector<double> re = a.data.to_vector();
        std::vector<double> im = a.imag ? a.imag->to_vector() : std::vector<double>{};
        items.reserve(re.size());
        for (size_t i = 0; i < re.size(); ++i)
            items.push_back(a.imag ? NdArray(Array::scalar(re[i]), Array::scalar(im[i])) : NdArray(Array::scalar(re[i])));
        return items;
    }
    size_t n = a.shape()[0];
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        NdArray item(Array::from_view(a.data.view().sub(i)));
        if (a.imag) item.imag = Array::from_view(a.imag->view().sub(i));
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

PyObject* attr_flags(const NdArray&) {
    auto* f = allocate<FlagsObject>(class_type(g_flags_type, flags_spec));
    new (&f->borrow_count) std::atomic<int64_t>(0);
    return reinterpret_cast<PyObject*>(f);
}

PyObject* ndarray_iter(PyObject* self) {
    return guarded([&] {
        std::vector<NdArray> items;
        {
            SharedBorrow borrow(reinterpret_cast<ArrayObject*>(self));
            items = first_axis_items(borrow.get());
        }
        auto* it = allocate<IterObject>(class_type(g_iter_type, iter_spec));
        new (&it->items) std::vector<NdArray>(std::move(items));
        it->position = 0;
        new (&it->borrow_count) std::atomic<int64_t>(0);
        return reinterpret_cast<PyObject*>(it);
    });
}

void register_ndarray_iter_class(PyObject* module) {
    add_object(module, "ndarray_iter", reinterpret_cast<PyObject*>(class_type(g_iter_type, iter_spec)));
}

}  // namespace tvk::py
