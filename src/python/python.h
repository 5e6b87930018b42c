// The interpreter's API, with the few facilities newer interpreters have put
// behind our own names so that every supported version (3.13 and later, with or
// without the GIL) builds the same code.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/interrupt.h"

namespace tvk::py {

// Declares that a module runs without the interpreter lock (only free-threaded builds ask).
inline int module_set_gil_not_used(PyObject* module) {
#ifdef Py_GIL_DISABLED
    return PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED);
#else
    (void)module;
    return 0;
#endif
}

// Sets the vectorcall entry of a type (a type slot on 3.14+, the type field before).
inline void set_type_vectorcall(PyTypeObject* type, vectorcallfunc f) { type->tp_vectorcall = f; }

// A type made from the spec name "builtins.<Class>" reports __module__ "builtins" and
// __name__ "<Class>"; its full name still carries the prefix, which the interpreter
// shows in the class's repr and its own messages. Point it at the plain name (the
// text stays owned by the type); newer interpreters' slot-based creation does this itself.
inline void show_plain_name(PyTypeObject* type) {
    if (const char* dot = std::strrchr(type->tp_name, '.')) type->tp_name = dot + 1;
}

// An owned reference.
class Ref {
    PyObject* p_ = nullptr;

public:
    Ref() = default;
    explicit Ref(PyObject* p) : p_(p) {}  // steals
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }
};

// Thrown when the Python error indicator is already set and the call must unwind.
struct PythonError {};

// Throws PythonError if `p` is null (the interpreter has set the error); returns an owned Ref.
inline Ref check(PyObject* p) {
    if (!p) throw PythonError{};
    return Ref(p);
}

}  // namespace tvk::py

namespace tvk::py {

// Counts the Python objects a conversion reads or makes and, in a call that answers
// signals, checks it every so many: a float is made in a few nanoseconds, an array or a
// text in tens of times that, and a list can hold a thousand million. An item that makes
// several objects (a tuple of a name and an array) counts each; a check every thousand
// objects costs a clock read per thousand floats and comes within a millisecond or so for
// the dearer ones. The count carries from one tally to the next on the thread, so that
// the many short rows of a nested list count as one long one.
class ObjectTally {
    static constexpr size_t OBJECTS_PER_CHECK = 1024;
    static inline thread_local size_t carried_ = 0;
    InterruptCheck* interrupt_ = current_interrupt_check();
    size_t count_ = interrupt_ ? carried_ : 0;

public:
    ObjectTally() = default;
    ObjectTally(const ObjectTally&) = delete;
    ObjectTally& operator=(const ObjectTally&) = delete;
    ~ObjectTally() {
        if (interrupt_) carried_ = count_;
    }
    void operator++() { *this += 1; }
    void operator+=(size_t objects) {
        if (!interrupt_ || (count_ += objects) < OBJECTS_PER_CHECK) return;
        count_ = 0;
        interrupt_->check();
    }
};

// A result being made when a signal ended its call (a long list): the objects made so far
// are freed by the interpreter just after the call has answered, at its next look at the
// work pending for its main thread, not before the call answers: freeing them takes about
// as long as making them did, and the answer would wait for it. Where that cannot be
// arranged (another interpreter than the main one, a full queue), they are freed at once.
void free_after_answer(Ref made);

// f(item), and whether the walk goes on: an f that returns bool stops it by returning false.
template <class F>
bool call_item(F& f, PyObject* item) {
    if constexpr (std::is_same_v<decltype(f(item)), bool>) {
        return f(item);
    } else {
        f(item);
        return true;
    }
}

// A list's length, read inside its critical section.
inline Py_ssize_t list_length(PyObject* list) {
    Py_ssize_t n = 0;
    Py_BEGIN_CRITICAL_SECTION(list);
    n = PyList_GET_SIZE(list);
    Py_END_CRITICAL_SECTION();
    return n;
}

// Item i of a list (a new reference), fetched inside its critical section; null once i
// reaches the smaller of `start` (its length when the walk began) and its current length.
inline PyObject* list_item_ref(PyObject* list, Py_ssize_t i, Py_ssize_t start) {
    PyObject* item = nullptr;
    Py_BEGIN_CRITICAL_SECTION(list);
    if (i < start && i < PyList_GET_SIZE(list)) item = PyList_GetItemRef(list, i);
    Py_END_CRITICAL_SECTION();
    if (!item && PyErr_Occurred()) throw PythonError{};
    return item;
}

// Calls f(item) for each of the first `start` items of a list (its length when the walk
// began), fetching each inside the list's critical section and stopping early where the
// list has become shorter; f runs outside the section (it may call back into Python). An
// f that returns bool stops the walk by returning false. Returns false when the list was
// found with another length than `start`: shorter at an item, or longer or shorter once
// every item was read (a walk that f stopped looks no further).
template <class F>
bool for_each_list_item(PyObject* list, Py_ssize_t start, F&& f) {
    ObjectTally tally;
    for (Py_ssize_t i = 0;; ++i, ++tally) {
        PyObject* item = list_item_ref(list, i, start);
        if (!item) return i == start && list_length(list) == start;
        Ref hold(item);
        if (!call_item(f, item)) return true;
    }
}

// The same over the whole list as long as it still reaches, for a caller that takes what
// it finds.
template <class F>
void for_each_list_item(PyObject* list, F&& f) {
    for_each_list_item(list, list_length(list), f);
}

// The same for a tuple (of any type), from its own item slots: a tuple never changes.
template <class F>
void for_each_tuple_item(PyObject* tuple, F&& f) {
    ObjectTally tally;
    for (Py_ssize_t i = 0, n = PyTuple_GET_SIZE(tuple); i < n; ++i, ++tally)
        if (!call_item(f, PyTuple_GET_ITEM(tuple, i))) break;
}

}  // namespace tvk::py
