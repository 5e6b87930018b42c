/*
 * Converts Python arguments to C++ values, matches call arguments to a signature, and installs
 * functions and submodules on a module. The converters and the matcher signal failure by throwing,
 * either PythonError when a Python exception is already set or an error of their own.
 * match_arguments only sorts borrowed argument pointers into slots; turning them into C++ values
 * is a separate step. On the module side, rows become a method table that lives as long as the
 * process, then function objects, and these are set as attributes with or without an entry in
 * __all__.
 */
#include "python/binding.h"

#include <functional>

#include <cstring>

namespace tvk::py {

double to_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    // What int's own float conversion does, without making the float object it returns.
    double v = PyLong_CheckExact(o) ? PyLong_AsDouble(o) : PyFloat_AsDouble(o);
    // -1.0 is both the error marker and a legal value, so the pending exception decides. The int
    // -1 arrives here, finds no exception and is returned as -1.0.
    if (v == -1.0 && PyErr_Occurred()) throw PythonError{};
    return v;
}

int64_t to_int64(PyObject* o) {
    long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) throw PythonError{};
    return v;
}

// Widens first, so 2147483648 passes to_int64 and is refused here instead of wrapping to a
// negative number.
int32_t to_int32(PyObject* o) {
    int64_t v = to_int64(o);
    if (v < INT32_MIN || v > INT32_MAX) throw Error(ErrorType::Overflow, "out of range integral type conversion attempted");
    return int32_t(v);
}

uint64_t to_uint64(PyObject* o) {
    if (PyLong_Check(o)) {
        unsigned long long v = PyLong_AsUnsignedLongLong(o);
        if (v == (unsigned long long)-1 && PyErr_Occurred()) throw PythonError{};
        return v;
    }
    // PyLong_AsUnsignedLongLong accepts only int objects, so anything else goes through __index__
    // first. The Ref keeps that new int alive while it is read.
    Ref index = check(PyNumber_Index(o));
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == (unsigned long long)-1 && PyErr_Occurred()) throw PythonError{};
    return v;
}

// The boolean scalar of the foreign numerical package: a type named "bool_" or "bool"
// from the module "numpy".
bool is_foreign_bool_scalar(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    Ref module(PyType_GetModuleName(t));
    Ref name(PyType_GetName(t));
    if (!module || !name) {
        // A failed name lookup counts as "not that scalar", and its exception must not stay
        // pending.
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
           (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
            PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

// Truthiness is not enough: 0, 1 and None are refused, and only the two bool singletons and the
// foreign scalar pass.
bool to_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    if (is_foreign_bool_scalar(o)) {
        int t = PyObject_IsTrue(o);
        if (t < 0) throw PythonError{};
        return t != 0;
    }
    throw_not_instance(o, "bool");
}

std::string to_string(PyObject* o) {
    if (!PyUnicode_Check(o)) throw_not_instance(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw PythonError{};
    // The explicit length keeps embedded null characters, which a plain C string copy would cut
    // at.
    return std::string(s, size_t(n));
}

void require_sequence(PyObject* o) {
    // A str would pass PySequence_Check, so it has to be refused first.
    if (PyUnicode_Check(o)) throw_type_error("a str is not taken as a sequence");
    if (!PySequence_Check(o)) throw_not_instance(o, "Sequence");
}

Shape parse_shape_arg(PyObject* o) {
    Shape shape;
    if (!read_integer_or_sequence(o, shape, to_uint64)) throw_type_error("Shape must be a tuple or integer");
    return shape;
}

PyObject* to_python(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), Py_ssize_t(s.size())); }

namespace {
[[noreturn]] void raise_type_error(const std::string& msg) {
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    throw PythonError{};
}

// Joins names as Python's own messages do: 'a' and 'b' for two, 'a', 'b', and 'c' for three.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) s += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        s += "'";
        s += names[i];
        s += "'";
    }
    return s;
}

bool name_equals(PyObject* key, const char* name) {
    return PyUnicode_CompareWithASCIIString(key, name) == 0;
}
}  // namespace

// The caller must pass sig.count slots, all null, because a non-null slot is read as already
// given. On return an omitted optional argument is still null. Slots and rest point into the
// caller's args and own nothing.
void match_arguments(const Signature& sig, PyObject* const* args, size_t nargs, PyObject* kwnames, PyObject** slots,
                     VarArgs& rest) {
    // Parameters before the varargs index are positional and those after it are keyword-only. With
    // varargs at 1 and three positional values, slots[0] gets the first and rest gets the other
    // two.
    size_t positional = sig.varargs >= 0 ? size_t(sig.varargs) : sig.count;
    size_t take = nargs < positional ? nargs : positional;
    for (size_t i = 0; i < take; ++i) slots[i] = args[i];
    if (sig.varargs >= 0) {
        rest.items = args + take;
        rest.count = nargs - take;
    } else if (nargs > positional) {
        size_t req = 0;
        for (size_t i = 0; i < positional; ++i) req += sig.required[i];
        std::string msg = std::string(sig.name) + "() takes ";
        if (req == positional)
            msg += std::to_string(positional) + (positional == 1 ? " positional argument" : " positional arguments");
        else
            msg += "from " + std::to_string(req) + " to " + std::to_string(positional) + " positional arguments";
        msg += " but " + std::to_string(nargs) + (nargs == 1 ? " was given" : " were given");
        raise_type_error(msg);
    }
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            size_t i = 0;
            // The varargs entry is skipped, so its name cannot be used as a keyword.
            for (; i < sig.count; ++i)
                if (int(i) != sig.varargs && name_equals(key, sig.names[i])) break;
            if (i == sig.count) {
                // Formatted from the key object itself: a name that is not valid UTF-8
                // (a lone surrogate) still reads back as given.
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
                throw PythonError{};
            }
            if (slots[i])
                raise_type_error(std::string(sig.name) + "() got multiple values for argument '" + sig.names[i] + "'");
            // Keyword values follow the positional ones in args: with nargs 2, the second
            // keyword's value is args[3].
            slots[i] = args[nargs + size_t(k)];
        }
    }
    std::vector<const char*> missing_pos, missing_kw;
    // The varargs slot is never filled, so its required flag must be false or every call would be
    // reported as missing it.
    for (size_t i = 0; i < sig.count; ++i)
        if (sig.required[i] && !slots[i]) (i < positional ? missing_pos : missing_kw).push_back(sig.names[i]);
    auto report = [&](const std::vector<const char*>& m, const char* kind) {
        raise_type_error(std::string(sig.name) + "() missing " + std::to_string(m.size()) + " required " + kind +
                         (m.size() == 1 ? " argument: " : " arguments: ") + quoted_list(m));
    };
    if (!missing_pos.empty()) report(missing_pos, "positional");
    if (!missing_kw.empty()) report(missing_kw, "keyword-only");
}

std::string float_text(double v) {
    // Mode 'r' gives the shortest text that reads back to the same double, and the flag makes 1.0
    // print as "1.0" rather than "1". The buffer belongs to the caller and is released with
    // PyMem_Free.
    char* text = PyOS_double_to_string(v, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw PythonError{};
    std::string out(text);
    PyMem_Free(text);
    return out;
}

// Lists the name in __all__, creating the list on first use, before setting the attribute. Names
// are not checked for duplicates, so adding one twice lists it twice.
void add_object(PyObject* module, const char* name, PyObject* object) {
    PyObject* all = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__all__", &all) < 0) throw PythonError{};
    Ref all_ref(all);
    if (!all) {
        all_ref = check(PyList_New(0));
        if (PyObject_SetAttrString(module, "__all__", all_ref.get()) < 0) throw PythonError{};
    } else if (!PyList_Check(all)) {
        throw_not_instance(all, "list");
    }
    Ref key = check(PyUnicode_FromString(name));
    if (PyList_Append(all_ref.get(), key.get()) < 0) {
        PyErr_Clear();
        fault(std::string("could not append __name__ to __all__: ") + name);
    }
    if (PyObject_SetAttr(module, key.get(), object) < 0) throw PythonError{};
}

std::span<PyMethodDef> installed_rows(std::span<const std::span<const Row>> tables) {
    // Starts at one for the zeroed entry that ends a PyMethodDef table. Tables of 2 and 3 rows
    // give 6 entries, and the returned span includes the terminator.
    size_t n = 1;
    for (auto t : tables) n += t.size();
    // Kept for the life of the process: functions and types hold pointers into them.
    auto* defs = new PyMethodDef[n]{};
    size_t i = 0;
    for (auto t : tables)
        for (const Row& row : t) {
            std::string doc = row.signature() + row.extra;
            defs[i] = row.def;
            // The string is deliberately never freed, since ml_doc keeps pointing into it.
            defs[i].ml_doc = (new std::string(std::move(doc)))->c_str();
            ++i;
        }
    return {defs, n};
}

namespace {
void make_functions(PyObject* module, std::span<const Row> rows, bool listed) {
    std::span<PyMethodDef> defs = installed_rows({rows});
    Ref modname = check(PyModule_GetNameObject(module));
    // Leaves out the terminator, which describes no function.
    for (PyMethodDef& def : defs.first(defs.size() - 1)) {
        Ref fn = check(PyCMethod_New(&def, module, modname.get(), nullptr));
        Ref name = check(PyObject_GetAttrString(fn.get(), "__name__"));
        if (!PyUnicode_Check(name.get())) throw_not_instance(name.get(), "str");
        if (listed) add_object(module, PyUnicode_AsUTF8(name.get()), fn.get());
        else if (PyObject_SetAttr(module, name.get(), fn.get()) < 0) throw PythonError{};
    }
}
}  // namespace

void add_functions(PyObject* module, std::span<const Row> rows) { make_functions(module, rows, true); }
void set_functions(PyObject* module, std::span<const Row> rows) { make_functions(module, rows, false); }

void add_submodule(PyObject* module, const char* name, const std::function<void(PyObject*)>& fill) {
    Ref sub = check(PyModule_New(name));
    if (module_set_gil_not_used(sub.get()) < 0) throw PythonError{};
    // Filled before it is attached, so if fill throws, the parent module is left unchanged.
    fill(sub.get());
    // The submodule keeps its full dotted name, but the parent's attribute is the last part: "a.b"
    // is stored as "b".
    const char* attribute = std::strrchr(name, '.');
    add_object(module, attribute ? attribute + 1 : name, sub.get());
}

}  // namespace tvk::py
