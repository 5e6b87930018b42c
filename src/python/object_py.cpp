#include "python/object.h"

#include <unistd.h>

#include <new>

#include "core/interrupt.h"

namespace tvk::py {

PyTypeObject* ndarray_type() {
    PyTypeObject* t = ndarray_type_or_null();
    if (!t) {
        PyErr_WriteUnraisable(nullptr);
        fault("failed to create type object for `ndarray`");
    }
    return t;
}

PyObject* wrap_ndarray(NdArray&& record) {
    PyTypeObject* type = ndarray_type();
    PyObject* o = type->tp_alloc(type, 0);
    if (!o) throw PythonError{};
    auto* a = reinterpret_cast<ArrayObject*>(o);
    new (&a->record) NdArray(std::move(record));
    new (&a->borrow_count) std::atomic<int64_t>(0);
    new (&a->exports) std::atomic<int64_t>(0);
    return o;
}

void throw_not_instance(PyObject* o, const char* class_name) {
    std::string msg;
    if (o == Py_None) {
        msg = std::string("'None' is not an instance of '") + class_name + "'";
    } else {
        std::string tname = "<failed to extract type name>";
        if (PyObject* q = PyType_GetQualName(Py_TYPE(o))) {
            if (const char* s = PyUnicode_AsUTF8(q)) tname = s;
            else PyErr_Clear();
            Py_DECREF(q);
        } else {
            PyErr_Clear();
        }
        msg = "'" + tname + "' object is not an instance of '" + class_name + "'";
    }
    throw Error(ErrorType::Type, msg);
}

PyTypeObject* class_type_or_null(std::atomic<PyTypeObject*>& cell, PyType_Spec& spec,
                                 void (*prepare)(PyTypeObject*)) {
    PyTypeObject* t = cell.load(std::memory_order_acquire);
    if (t) return t;
    auto* made = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    if (!made) return nullptr;
    show_plain_name(made);
    if (prepare) prepare(made);
    PyTypeObject* expected = nullptr;
    if (!cell.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);  // another thread stored its type first
        return expected;
    }
    return made;
}

PyTypeObject* class_type(std::atomic<PyTypeObject*>& cell, PyType_Spec& spec, void (*prepare)(PyTypeObject*)) {
    PyTypeObject* t = class_type_or_null(cell, spec, prepare);
    if (!t) {
        PyErr_WriteUnraisable(nullptr);
        fault(std::string("failed to create type object for `") + spec.name + "`");
    }
    return t;
}

ArrayObject* downcast_ndarray(PyObject* o) {
    if (!is_ndarray(o)) throw_not_instance(o, "ndarray");
    return reinterpret_cast<ArrayObject*>(o);
}

namespace {
std::atomic<PyObject*> g_internal_fault{nullptr};

PyObject* python_type_of(ErrorType t) {
    switch (t) {
        case ErrorType::Value: return PyExc_ValueError;
        case ErrorType::Type: return PyExc_TypeError;
        case ErrorType::Index: return PyExc_IndexError;
        case ErrorType::Runtime: return PyExc_RuntimeError;
        case ErrorType::Buffer: return PyExc_BufferError;
        case ErrorType::NotImplemented: return PyExc_NotImplementedError;
        case ErrorType::Overflow: return PyExc_OverflowError;
        case ErrorType::Memory: return PyExc_MemoryError;
        case ErrorType::Key: return PyExc_KeyError;
        case ErrorType::OS: return PyExc_OSError;
    }
    return PyExc_RuntimeError;
}
}  // namespace

PyObject* internal_fault_type() {
    PyObject* t = g_internal_fault.load(std::memory_order_acquire);
    if (t) return t;
    PyObject* made = PyErr_NewExceptionWithDoc(
        "tavelkin.InternalFault",
        "Raised when tavelkin's native code hits an internal fault (a broken invariant). Like SystemExit "
        "it derives from BaseException, so it normally propagates through the whole stack.",
        PyExc_BaseException, nullptr);
    if (!made) return nullptr;
    PyObject* expected = nullptr;
    if (!g_internal_fault.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        Py_DECREF(made);
        return expected;
    }
    return made;
}

static void set_internal_fault(const char* text) {
    PyObject* t = internal_fault_type();
    if (!t) return;  // the creation error is set instead
    PyErr_SetString(t, (text && *text) ? text : "internal fault in tavelkin");
}

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PythonError&) {
        if (!PyErr_Occurred()) set_internal_fault("an error was reported without an exception");
    } catch (const Interrupted&) {  // a signal handler raised between two pieces of work
        if (!PyErr_Occurred()) set_internal_fault("an interrupt was reported without an exception");
    } catch (const Error& e) {
        if (*e.what()) PyErr_SetString(python_type_of(e.type), e.what());
        else PyErr_SetNone(python_type_of(e.type));  // an exception without a message
    } catch (const Fault& f) {
        set_internal_fault(f.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {  // a container asked for more than it can hold
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_internal_fault(e.what());
    } catch (...) {
        set_internal_fault(nullptr);
    }
}

void add_processing_note(const char* name) noexcept {
    PyObject* exc = PyErr_GetRaisedException();
    if (!exc) return;
    std::string note = std::string("while processing '") + name + "'";
    PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
    if (r) Py_DECREF(r);
    else PyErr_Clear();
    PyErr_SetRaisedException(exc);
}

namespace {
// Signal handlers run on the interpreter's main thread only, the process's first thread
// (also in a fork child); elsewhere there is nothing to check.
bool signal_raised() {
    if (gettid() != getpid()) return false;
    if (PyThreadState_GetUnchecked()) return PyErr_CheckSignals() < 0;  // an attached call
    // A detached call: attached for the check, then detached again.
    PyThreadState* state = PyGILState_GetThisThreadState();
    if (!state) return false;
    PyEval_RestoreThread(state);
    bool raised = PyErr_CheckSignals() < 0;
    PyEval_SaveThread();
    return raised;
}
}  // namespace

void install_interrupt_check() { set_interrupt_hook(signal_raised); }

void discard_error() {
    PyObject* fault_type = g_internal_fault.load(std::memory_order_acquire);
    if (fault_type && PyErr_ExceptionMatches(fault_type)) {
        PyObject* exc = PyErr_GetRaisedException();
        std::fputs("tavelkin: an InternalFault raised by Python code continues:\n", stderr);
        PyErr_DisplayException(exc);
        PyErr_SetRaisedException(exc);
        throw PythonError{};
    }
    // An interrupt, an exit or running out of memory is never a failed attempt: it goes on.
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) throw PythonError{};
    PyErr_Clear();
}

}  // namespace tvk::py
