// The ndarray Python object and the shared operations every entry uses to meet
// it: wrapping a record, the type check, borrows, detaching, and turning C++
// failures into Python exceptions.
#pragma once
#include <atomic>
#include <string>

#include "python.h"
#include "record.h"

namespace tvk::py {

struct ArrayObject {
    PyObject_HEAD
    NdArray record;
    std::atomic<int64_t> borrow_count;  // 0 free, n > 0 shared borrows, -1 exclusive
    std::atomic<int64_t> exports;       // outstanding buffer exports
};

// The class's type object, created on first use (a creation failure is an internal fault).
PyTypeObject* ndarray_type();
// As ndarray_type(), but a creation failure leaves the Python error set and returns null.
PyTypeObject* ndarray_type_or_null();

inline bool is_ndarray(PyObject* o) {
    PyTypeObject* t = ndarray_type();
    return Py_TYPE(o) == t || PyType_IsSubtype(Py_TYPE(o), t);
}

// Moves a record into a new ndarray object (new reference).
PyObject* wrap_ndarray(NdArray&& record);
inline PyObject* wrap_ndarray(Array&& data) { return wrap_ndarray(NdArray(std::move(data))); }

// The type check of an ndarray parameter: the object, or TypeError
// "'<type>' object is not an instance of 'ndarray'".
ArrayObject* downcast_ndarray(PyObject* o);
// Same wording for any class name (e.g. "list").
[[noreturn]] void throw_not_instance(PyObject* o, const char* class_name);

// Borrow guards. A refused borrow never waits: RuntimeError at once.
class SharedBorrow {
    ArrayObject* obj_;

public:
    explicit SharedBorrow(ArrayObject* o) : obj_(o) {
        int64_t n = o->borrow_count.load(std::memory_order_relaxed);
        do {
            if (n < 0) throw Error(ErrorType::Runtime, "Already mutably borrowed");
        } while (!o->borrow_count.compare_exchange_weak(n, n + 1, std::memory_order_acquire));
    }
    SharedBorrow(SharedBorrow&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
    SharedBorrow(const SharedBorrow&) = delete;
    ~SharedBorrow() {
        if (obj_) obj_->borrow_count.fetch_sub(1, std::memory_order_release);
    }
    const NdArray& get() const { return obj_->record; }
    ArrayObject* object() const { return obj_; }
};

class ExclusiveBorrow {
    ArrayObject* obj_;

public:
    explicit ExclusiveBorrow(ArrayObject* o) : obj_(o) {
        int64_t expected = 0;
        if (!o->borrow_count.compare_exchange_strong(expected, -1, std::memory_order_acquire))
            throw Error(ErrorType::Runtime, "Already borrowed");
    }
    ExclusiveBorrow(ExclusiveBorrow&& o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ~ExclusiveBorrow() {
        if (obj_) obj_->borrow_count.store(0, std::memory_order_release);
    }
    NdArray& get() const { return obj_->record; }
    ArrayObject* object() const { return obj_; }
};

// Detaches the calling thread from the interpreter for its lifetime; always reattaches,
// also while an exception (possibly from a worker) unwinds. Touch no Python object inside.
class Detached {
    PyThreadState* state_;

public:
    Detached() : state_(PyEval_SaveThread()) {}
    ~Detached() { PyEval_RestoreThread(state_); }
    Detached(const Detached&) = delete;
};

template <class F>
auto detached(F&& f) {
    Detached d;
    return f();
}

// The InternalFault exception class (BaseException subclass), created on first use.
PyObject* internal_fault_type();

// Sets the Python exception for the exception being handled (call inside catch).
void set_error_from_current_exception() noexcept;
// Adds the note "while processing '<name>'" to the pending exception.
void add_processing_note(const char* name) noexcept;
// Drops the pending Python error so that the caller can try another way, except an
// InternalFault, which is reported with its traceback and continues (throws PythonError).
void discard_error();

// Runs an entry body: any C++ failure becomes the Python exception and null is returned.
template <class F>
PyObject* guarded(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}
template <class F>
int guarded_int(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace tvk::py
