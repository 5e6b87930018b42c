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
    BorrowCounter borrow_count;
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
// The iterator keeps one snapshot of the array, taken when iteration starts, and cuts
// each item from it when __next__ asks: single elements for fewer than two axes, else
// the slices along axis 0, each a new array.
struct IterObject {
    PyObject_HEAD
    NdArray snapshot;
    uint64_t position, count;
    BorrowCounter borrow_count;
};

// One __next__ step's exclusive hold of the iterator. With the interpreter lock a step
// runs under the lock from start to end (it never detaches), so no other step can be
// inside: a plain test and store take the counter, sparing every item a locked
// instruction. Without the lock the counter is taken by compare-and-swap, as any borrow.
#ifdef Py_GIL_DISABLED
using StepHold = ExclusiveCount;
#else
class StepHold {
    BorrowCounter& count_;

public:
    explicit StepHold(BorrowCounter& c) : count_(c) {
        if (c.load(std::memory_order_relaxed) != 0) throw Error(ErrorType::Runtime, "Already borrowed");
        c.store(-1, std::memory_order_relaxed);
    }
    StepHold(const StepHold&) = delete;
    ~StepHold() { count_.store(0, std::memory_order_release); }
};
#endif

Array cut(const Array& part, size_t i) {
    if (part.ndim() == 0) return Array::scalar(*part.origin());
    if (part.ndim() == 1) return Array::scalar(part.origin()[ptrdiff_t(i) * part.strides()[0]]);
    return Array::from_view(part.view().sub(i));
}

PyObject* iter_next(PyObject* self) {
    return guarded([&]() -> PyObject* {
        auto* it = reinterpret_cast<IterObject*>(self);
        uint64_t i;
        {
            StepHold hold(it->borrow_count);
            if (it->position >= it->count) return nullptr;  // exhausted: no exception set
            i = it->position++;
        }
        // The snapshot never changes, so items are cut outside the hold. A real element
        // becomes a compact object straight away.
        const Array& re = it->snapshot.data;
        if (!it->snapshot.imag && re.ndim() < 2)
            return wrap_scalar(re.ndim() == 0 ? *re.origin() : re.origin()[ptrdiff_t(i) * re.strides()[0]]);
        NdArray item(cut(it->snapshot.data, i));
        if (it->snapshot.imag) item.imag = cut(*it->snapshot.imag, i);
        return wrap_ndarray(std::move(item));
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

}  // namespace

PyObject* attr_flags(const NdArray&) {
    auto* f = allocate<FlagsObject>(class_type(g_flags_type, flags_spec));
    new (&f->borrow_count) BorrowCounter(0);
    return reinterpret_cast<PyObject*>(f);
}

PyObject* ndarray_iter(PyObject* self) {
    return guarded([&] {
        NdArray snapshot;
        {
            SharedBorrow borrow(reinterpret_cast<ArrayObject*>(self));
            snapshot = borrow.get().clone();
        }
        uint64_t count = snapshot.ndim() == 0 ? 1 : snapshot.shape()[0];
        // More items than any sequence can hold: the iteration could never be taken in.
        if (count > uint64_t(PY_SSIZE_T_MAX)) throw std::bad_alloc();
        auto* it = allocate<IterObject>(class_type(g_iter_type, iter_spec));
        new (&it->snapshot) NdArray(std::move(snapshot));
        it->position = 0;
        it->count = count;
        new (&it->borrow_count) BorrowCounter(0);
        return reinterpret_cast<PyObject*>(it);
    });
}

void register_ndarray_iter_class(PyObject* module) {
    add_object(module, "ndarray_iter", reinterpret_cast<PyObject*>(class_type(g_iter_type, iter_spec)));
}

}  // namespace tvk::py
