#include "python/object.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <unordered_map>

#include "core/fork_safe_mutex.h"
#include "core/interrupt.h"
#include "core/storage.h"

namespace tvk::py {

PyTypeObject* ndarray_type() {
    PyTypeObject* t = ndarray_type_or_null();
    if (!t) {
        PyErr_WriteUnraisable(nullptr);
        fault("failed to create type object for `ndarray`");
    }
    return t;
}

namespace {
// A new object of `bytes` bytes with its counters set and no record yet. The class is not
// subclassable and its objects are not tracked by the collector, so the object
// allocator and the interpreter's header initialisation are all an instance needs; the
// type's free function (the object allocator's) releases either size.
ArrayObject* new_array_object(size_t bytes) {
    PyTypeObject* type = ndarray_type();
    void* memory = PyObject_Malloc(bytes);
    if (!memory) {
        PyErr_NoMemory();
        throw PythonError{};
    }
    auto* a = reinterpret_cast<ArrayObject*>(PyObject_Init(static_cast<PyObject*>(memory), type));
    new (&a->borrow_count) BorrowCounter(0);
    new (&a->state) std::atomic<uint32_t>(0);
    a->value = 0.0;
    return a;
}

// The records of compact objects that an in-place operation gave a record for good, by
// object. Rare (a 0-d array resized or made complex in place): a locked map suffices.
class HeldRecords {
    ForkSafeMutex mutex_;
    std::unordered_map<const ArrayObject*, NdArray*> records_;

public:
    static HeldRecords& instance() {
        static HeldRecords* table = new HeldRecords();  // objects may be freed at exit
        return *table;
    }
    NdArray* find(const ArrayObject* o) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        auto it = records_.find(o);
        return it == records_.end() ? nullptr : it->second;
    }
    void add(const ArrayObject* o, NdArray* r) {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        records_.emplace(o, r);
    }
    NdArray* remove(const ArrayObject* o) noexcept {
        std::lock_guard<ForkSafeMutex> lock(mutex_);
        auto it = records_.find(o);
        if (it == records_.end()) return nullptr;
        NdArray* r = it->second;
        records_.erase(it);
        return r;
    }
};
}  // namespace

PyObject* wrap_scalar(double value) {
    ArrayObject* a = new_array_object(sizeof(ArrayObject));
    a->value = value;
    return reinterpret_cast<PyObject*>(a);
}

PyObject* wrap_ndarray(NdArray&& record) {
    if (!record.imag && record.ndim() == 0) return wrap_scalar(*record.data.origin());
    ArrayObject* a = new_array_object(general_object_size);
    new (inline_record_slot(a)) NdArray(std::move(record));
    a->state.store(FORM_INLINE, std::memory_order_release);
    return reinterpret_cast<PyObject*>(a);
}

NdArray* held_record(const ArrayObject* o) noexcept { return HeldRecords::instance().find(o); }

void destroy_record(ArrayObject* o) noexcept {
    uint32_t state = o->state.load(std::memory_order_acquire);
    if (state & FORM_INLINE) inline_record_slot(o)->~NdArray();
    else if (state & FORM_HELD) delete HeldRecords::instance().remove(o);
}

size_t object_size(const ArrayObject* o) noexcept {
    uint32_t state = o->state.load(std::memory_order_acquire);
    if (state & FORM_INLINE) return general_object_size;
    if (state & FORM_HELD) return sizeof(ArrayObject) + sizeof(NdArray);
    return sizeof(ArrayObject);
}

const NdArray& SharedBorrow::compact_view() const {
    if (!compact_) compact_.emplace(compact_element(obj_));
    return *compact_;
}

// The table entry is made here, where a failure may still be thrown; settling only removes it.
NdArray* ExclusiveBorrow::take_record(ArrayObject* o) {
    if (NdArray* r = general_record(o)) return r;
    auto r = std::make_unique<NdArray>(compact_element(o));
    HeldRecords::instance().add(o, r.get());
    o->state.fetch_or(FORM_HELD, std::memory_order_acq_rel);
    return r.release();
}

void ExclusiveBorrow::settle(ArrayObject* o, NdArray* r) noexcept {
    if (!(o->state.load(std::memory_order_acquire) & FORM_HELD)) return;
    if (r->imag || r->ndim() != 0 || r->data.origin() != &o->value) return;  // changed for good
    o->state.fetch_and(~FORM_HELD, std::memory_order_acq_rel);
    delete HeldRecords::instance().remove(o);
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
    // Whatever refused the memory (a library's own allocation too), nothing stays kept
    // once the call reports it.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) release_kept_storage();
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
// (also in a fork child); elsewhere there is nothing to check. With an exception set the call
// is ending already: the check runs no Python code over it (a collection it starts would
// report the exception as unraisable and drop it), and the call ends with that exception.
//
// The Python code a check runs may call the module again, whose checks may run more: every
// level stacks a call of ours and the interpreter's frames on the one before. Each level
// counts as a recursive call of the interpreter's, and none starts where less than a
// reserve of the thread's stack is left; either ends the nesting with RecursionError.
constexpr const char* NESTED_CHECK = " while checking for signals";

// The lowest address of this thread's stack below which no call starts Python code (null
// where the stack cannot be told): the deepest a call of ours and its handler's interpreter
// frames reach, with room to spare (frames are larger under the sanitizers), or a quarter of
// a small stack.
const char* stack_floor() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
    void* low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0 && low;
    pthread_attr_destroy(&attr);
    return known ? static_cast<const char*>(low) + std::min(size_t(1) << 20, size / 4) : nullptr;
}

bool stack_nearly_spent() {
    thread_local const char* const floor = stack_floor();
    return floor && static_cast<const char*>(__builtin_frame_address(0)) < floor;
}

bool signals_raised_attached() {
    if (PyErr_Occurred()) return true;
    if (stack_nearly_spent()) {
        PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", NESTED_CHECK);
        return true;
    }
    if (Py_EnterRecursiveCall(NESTED_CHECK)) return true;
    const bool raised = PyErr_CheckSignals() < 0;
    Py_LeaveRecursiveCall();
    return raised;
}

bool signal_raised() {
    if (gettid() != getpid()) return false;
    if (PyThreadState_GetUnchecked()) return signals_raised_attached();  // an attached call
    // A detached call: attached for the check, then detached again.
    PyThreadState* state = PyGILState_GetThisThreadState();
    if (!state) return false;
    PyEval_RestoreThread(state);
    bool raised = signals_raised_attached();
    PyEval_SaveThread();
    return raised;
}
}  // namespace

void install_interrupt_check() { set_interrupt_hook(signal_raised); }

namespace {
int free_pending(void* made) {
    Py_DECREF(static_cast<PyObject*>(made));
    return 0;
}
}  // namespace

void free_after_answer(Ref made) {
    if (made && PyInterpreterState_Get() == PyInterpreterState_Main() && Py_AddPendingCall(free_pending, made.get()) == 0)
        made.release();  // the pending call holds it now; otherwise it goes with `made`
}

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
