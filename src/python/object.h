// The ndarray Python object and the shared operations every entry uses to meet
// it: wrapping a record, the type check, borrows, detaching, and turning C++
// failures into Python exceptions.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "python/python.h"
#include "core/interrupt.h"
#include "core/record.h"

namespace tvk::py {

// The borrow counter every object of the module's classes carries: 0 free, n > 0 shared
// borrows, -1 one exclusive borrow.
using BorrowCounter = std::atomic<int32_t>;

// An ndarray object has two forms behind one class. The compact form holds a real 0-d
// array: its element sits in `value`, so the object is one allocation the size of the
// interpreter's own float (iteration items, reduction results). The general form has a
// record: in the same allocation right after these fields (FORM_INLINE) or, for a compact
// object that an in-place operation changed for good (resized, made complex), on the heap
// in a table of held records (FORM_HELD); `value` then stays the memory its element had,
// where its exported buffers still point. Entries never see the difference: a borrow
// hands them an ordinary record, for the compact form one whose storage is a window on
// `value`.
struct ArrayObject {
    PyObject_HEAD
    BorrowCounter borrow_count;
    std::atomic<uint32_t> state;  // the form bits and the count of outstanding buffer exports
    double value;                 // the compact form's element
};
#ifndef Py_GIL_DISABLED
static_assert(sizeof(ArrayObject) <= 32, "a compact ndarray object is as small as a float object");
#endif
inline constexpr uint32_t FORM_INLINE = uint32_t(1) << 31;
inline constexpr uint32_t FORM_HELD = uint32_t(1) << 30;
inline constexpr uint32_t EXPORTS_MASK = FORM_HELD - 1;
inline uint32_t export_count(const ArrayObject* o) {
    return o->state.load(std::memory_order_acquire) & EXPORTS_MASK;
}

// Where a general object made by wrap_ndarray keeps its record, and that object's size.
inline constexpr size_t inline_record_offset =
    (sizeof(ArrayObject) + alignof(NdArray) - 1) / alignof(NdArray) * alignof(NdArray);
inline constexpr size_t general_object_size = inline_record_offset + sizeof(NdArray);
inline NdArray* inline_record_slot(ArrayObject* o) {
    return reinterpret_cast<NdArray*>(reinterpret_cast<char*>(o) + inline_record_offset);
}

// The record a compact object stands for (0-d, real): its storage a window on `value`.
inline Storage compact_element(ArrayObject* o) noexcept { return Storage::borrowed(&o->value, 1); }
// The record of a compact object changed for good, from the table of held records.
NdArray* held_record(const ArrayObject* o) noexcept;
// The object's record in the general form, null in the compact form. Every borrow asks:
// the common form is answered here.
inline NdArray* general_record(const ArrayObject* o) noexcept {
    uint32_t state = o->state.load(std::memory_order_acquire);
    if (state & FORM_INLINE) return inline_record_slot(const_cast<ArrayObject*>(o));
    return state & FORM_HELD ? held_record(o) : nullptr;
}
// Ends an object's record, whatever its form (the deallocator's part).
void destroy_record(ArrayObject* o) noexcept;
// The memory the object occupies: itself and its record (not the elements' storage).
size_t object_size(const ArrayObject* o) noexcept;

// The class's type object, created on first use (a creation failure is an internal fault).
PyTypeObject* ndarray_type();
// As ndarray_type(), but a creation failure leaves the Python error set and returns null.
PyTypeObject* ndarray_type_or_null();

inline bool is_ndarray(PyObject* o) {
    PyTypeObject* t = ndarray_type();
    return Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t);
}

// Moves a record into a new ndarray object (new reference); a real 0-d record becomes
// a compact object.
PyObject* wrap_ndarray(NdArray&& record);
// A new compact ndarray object holding `value` (new reference).
PyObject* wrap_scalar(double value);
inline PyObject* wrap_ndarray(Array&& data) { return wrap_ndarray(NdArray(std::move(data))); }

// The type check of an ndarray parameter: the object, or TypeError
// "'<type>' object is not an instance of 'ndarray'".
ArrayObject* downcast_ndarray(PyObject* o);
// Same wording for any class name (e.g. "list").
[[noreturn]] void throw_not_instance(PyObject* o, const char* class_name);

// Borrows of an object's BorrowCounter. A refused borrow never waits: RuntimeError at once.
class SharedCount {
    BorrowCounter* count_;

public:
    explicit SharedCount(BorrowCounter& c) : count_(&c) {
        int32_t n = c.load(std::memory_order_relaxed);
        do {
            if (n < 0) throw Error(ErrorType::Runtime, "Already mutably borrowed");
        } while (!c.compare_exchange_weak(n, n + 1, std::memory_order_acquire));
    }
    SharedCount(SharedCount&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
    SharedCount(const SharedCount&) = delete;
    ~SharedCount() {
        if (count_) count_->fetch_sub(1, std::memory_order_release);
    }
};

class ExclusiveCount {
    BorrowCounter* count_;

public:
    explicit ExclusiveCount(BorrowCounter& c) : count_(&c) {
        int32_t expected = 0;
        if (!c.compare_exchange_strong(expected, -1, std::memory_order_acquire))
            throw Error(ErrorType::Runtime, "Already borrowed");
    }
    ExclusiveCount(ExclusiveCount&& o) noexcept : count_(std::exchange(o.count_, nullptr)) {}
    ExclusiveCount(const ExclusiveCount&) = delete;
    ~ExclusiveCount() {
        if (count_) count_->store(0, std::memory_order_release);
    }
};

// An ndarray's record under a shared or an exclusive borrow.
// A shared borrow of a compact object makes the record view on first use and keeps it
// for its lifetime; a moved borrow makes its own again (the view is cheap, and the
// holders of an entry's arguments are moved once before the body runs).
class SharedBorrow : SharedCount {
    ArrayObject* obj_;
    const NdArray* general_;
    mutable std::optional<NdArray> compact_;

    const NdArray& compact_view() const;  // out of line: entries inline get() everywhere

public:
    explicit SharedBorrow(ArrayObject* o)
        : SharedCount(o->borrow_count), obj_(o), general_(general_record(o)) {}
    SharedBorrow(SharedBorrow&& o) noexcept : SharedCount(std::move(o)), obj_(o.obj_), general_(o.general_) {}
    const NdArray& get() const {
        return general_ ? *general_ : compact_view();
    }
    ArrayObject* object() const { return obj_; }
};

// An exclusive borrow may change the record in any way (resize), so a compact object
// gets a held record first, still a window on `value` so that writes reach exported
// buffers. When the borrow ends and the record is still that window, the object returns
// to its compact form.
class ExclusiveBorrow : ExclusiveCount {
    ArrayObject* obj_;
    NdArray* record_;

    static NdArray* take_record(ArrayObject* o);
    static void settle(ArrayObject* o, NdArray* r) noexcept;

public:
    explicit ExclusiveBorrow(ArrayObject* o) : ExclusiveCount(o->borrow_count), obj_(o), record_(take_record(o)) {}
    ExclusiveBorrow(ExclusiveBorrow&& o) noexcept
        : ExclusiveCount(std::move(o)), obj_(std::exchange(o.obj_, nullptr)), record_(o.record_) {}
    ~ExclusiveBorrow() {
        if (obj_) settle(obj_, record_);  // still held: the count is released after this
    }
    NdArray& get() const { return *record_; }
    ArrayObject* object() const { return obj_; }
};

// The type object of a class, made on first use from its spec and stored in its cell;
// two threads may both make one, the first stored wins and the other is dropped. The
// spec's name is "builtins.<Class>"; the class shows as <class '<Class>'>.
// `prepare` runs on a newly made type before it is stored. Null with the error set on failure.
PyTypeObject* class_type_or_null(std::atomic<PyTypeObject*>& cell, PyType_Spec& spec,
                                 void (*prepare)(PyTypeObject*) = nullptr);
// The same where a call needs the type: a failure is an internal fault.
PyTypeObject* class_type(std::atomic<PyTypeObject*>& cell, PyType_Spec& spec,
                         void (*prepare)(PyTypeObject*) = nullptr);

// Runs f() detached from the interpreter and reattaches, also while an exception (possibly
// from a worker) leaves f. Touch no Python object inside. Entries declare it on their table
// row; the number slots, which have no row, call it themselves.
// A daemon thread that reattaches while the interpreter finalises is ended there by a forced
// unwind: reattaching is never done from a destructor or under noexcept, and nothing between
// here and the interpreter swallows the unwind (see guarded).
template <class F>
decltype(auto) run_detached(F&& f) {
    using R = decltype(f());
    PyThreadState* state = PyEval_SaveThread();
    if constexpr (std::is_void_v<R>) {
        try {
            f();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
    } else {
        std::optional<std::conditional_t<std::is_reference_v<R>, std::reference_wrapper<std::remove_reference_t<R>>, R>>
            result;
        try {
            result.emplace(f());
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
        if constexpr (std::is_reference_v<R>) return static_cast<R>(result->get());
        else return R(std::move(*result));
    }
}

// Lets long work check for signals between its pieces: runs the interpreter's pending signal
// handlers on the main thread (attaching a detached call for the moment); a handler that
// raises ends the call with its exception. Installed once, at the module's initialisation.
void install_interrupt_check();
// An allocation of the interpreter's (any object's, the program's own included) or of
// operator new that the system refuses gives the kept freed blocks back to it and is tried
// again. Installed once, at the module's initialisation.
void install_allocation_retry();

// The InternalFault exception class (BaseException subclass), created on first use.
PyObject* internal_fault_type();

// Sets the Python exception for the exception being handled (call inside catch).
void set_error_from_current_exception() noexcept;
// Adds the note "while processing '<name>'" to the pending exception.
void add_processing_note(const char* name) noexcept;
// Drops the pending Python error so that the caller can try another way, except an
// InternalFault, which is reported with its traceback and continues, and an exception that
// is not an Exception (KeyboardInterrupt, SystemExit...) or a MemoryError, which continue
// unchanged (both throw PythonError).
void discard_error();

// Runs an entry body: any C++ failure becomes the Python exception and null is returned.
// The forced unwind that ends a thread at finalisation (see run_detached) goes on.
template <class F>
PyObject* guarded(F&& body) {
    try {
        return body();
    } catch (...) {
        rethrow_foreign();
        set_error_from_current_exception();
        return nullptr;
    }
}
// The same for a slot whose body changes no existing array: a call that answers signals.
template <class F>
PyObject* guarded_call(F&& body) {
    return guarded([&] { return answering_signals(body); });
}
// The same for a slot that returns a status; such slots change arrays (item assignment),
// so their work answers to no check of a call Python code inside may have come from: it is
// applied whole or not at all.
template <class F>
int guarded_int(F&& body) {
    InterruptScope own_call(nullptr);
    try {
        return body();
    } catch (...) {
        rethrow_foreign();
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace tvk::py
