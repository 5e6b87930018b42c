// The ndarray Python object and the shared operations every entry uses to meet
// it: wrapping a record, the type check, borrows, detaching, and turning C++
// failures into Python exceptions.
#pragma once
#include <cxxabi.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "python/python.h"
#include "core/record.h"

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
// Borrows of the counter every object of the module's classes carries: 0 free, n > 0
// shared borrows, -1 one exclusive borrow. A refused borrow never waits: RuntimeError.
class SharedCount {
    std::atomic<int64_t>* count_;

public:
    explicit SharedCount(std::atomic<int64_t>& c) : count_(&c) {
        int64_t n = c.load(std::memory_order_relaxed);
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
    std::atomic<int64_t>* count_;

public:
    explicit ExclusiveCount(std::atomic<int64_t>& c) : count_(&c) {
        int64_t expected = 0;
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
class SharedBorrow : SharedCount {
    ArrayObject* obj_;

public:
    explicit SharedBorrow(ArrayObject* o) : SharedCount(o->borrow_count), obj_(o) {}
    SharedBorrow(SharedBorrow&&) noexcept = default;
    const NdArray& get() const { return obj_->record; }
    ArrayObject* object() const { return obj_; }
};

class ExclusiveBorrow : ExclusiveCount {
    ArrayObject* obj_;

public:
    explicit ExclusiveBorrow(ArrayObject* o) : ExclusiveCount(o->borrow_count), obj_(o) {}
    ExclusiveBorrow(ExclusiveBorrow&&) noexcept = default;
    NdArray& get() const { return obj_->record; }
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
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}
template <class F>
int guarded_int(F&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        set_error_from_current_exception();
        return -1;
    }
}

}  // namespace tvk::py
