// What the module and its class take from the themes: one ordered table of groups.
// A group is a theme's functions (added to the module, or to its submodule, in order),
// the ndarray methods and slots it contributes, and whatever else it adds (classes).
// The module's initialisation makes the ndarray class from every group's methods and
// slots, then adds the groups' functions in the table's order. Nothing here includes a
// theme: the themes include this, and each defines its `<name>_group()`.
#pragma once
#include <span>

#include "python/binding.h"

namespace tvk::py {

struct Group {
    const char* name;  // the theme; "tavelkin.<name>" for a submodule
    std::span<const Row> functions = {};
    std::span<const Row> methods = {};
    std::span<const PyType_Slot> slots = {};
    bool submodule = false;                     // the functions go into a submodule of that name
    void (*extra)(PyObject* module) = nullptr;  // run after the functions are added
};

// The groups in the module's order: a new group is its own files and one line here.
#define TVK_GROUPS(X) \
    X(creation)       \
    X(math)           \
    X(arithmetic)     \
    X(logic)          \
    X(bitwise)        \
    X(statistics)     \
    X(sorting)        \
    X(searching)      \
    X(setops)         \
    X(manipulation)   \
    X(poly)           \
    X(io)             \
    X(buffer)         \
    X(formatting)     \
    X(indexing)       \
    X(fft)            \
    X(random)         \
    X(linalg)

#define TVK_DECLARE_GROUP(name) Group name##_group();
TVK_GROUPS(TVK_DECLARE_GROUP)
#undef TVK_DECLARE_GROUP

// The table, made once.
std::span<const Group> module_groups();

// ---- the binding layer's own classes ---------------------------------------------------
void register_ndarray_class(PyObject* module);
void register_ndarray_iter_class(PyObject* module);

// The `__array_interface__` attribute (buffer theme).
PyObject* attr_array_interface(const Array& a);

}  // namespace tvk::py
