// The module's entry points and its initialisation.
#include "python/binding.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

int module_exec(PyObject* module) {
    return guarded_int([&] {
        if (!PyModule_Check(module)) throw_not_instance(module, "module");
        install_interrupt_check();
        register_ndarray_class(module);
        register_ndarray_iter_class(module);
        // The function groups, in their fixed order (a group not built yet is not registered).
        register_creation_functions(module);
        register_math_functions(module);
        register_arithmetic_functions(module);
        register_logic_functions(module);
        register_bitwise_functions(module);
        register_statistics_functions(module);
        register_sorting_functions(module);
        register_searching_functions(module);
        register_setops_functions(module);
        register_manipulation_functions(module);
        register_poly_functions(module);
        register_io_functions(module);
        register_buffer_functions(module);
        register_formatting_functions(module);
        // The single functions.
        add_indexing_functions(module);
        register_fft_functions(module);
        // The submodules.
        add_submodule(module, "tavelkin.random", register_random_functions);
        add_submodule(module, "tavelkin.linalg", register_linalg_functions);
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tavelkin", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

// The slot list of the newer interpreters' module-export protocol, laid out as that
// generation reads it: 16-bit id, 16-bit flags, 32 zero bits, 64-bit value.
struct ExportSlot {
    uint16_t id, flags;
    uint32_t reserved;
    const void* value;
};
struct AbiInfo {
    uint8_t major, minor;
    uint16_t flags;
    uint32_t build_version, abi_version;
};
constexpr AbiInfo abi_info{1, 0, 0x0004, 0, 0};
const ExportSlot export_slots[] = {
    {0x55, 0, 0, reinterpret_cast<const void*>(module_exec)},
    {0x6D, 0x2, 0, &abi_info},
    {0x57, 0x4, 0, reinterpret_cast<const void*>(uintptr_t(1))},
    {0x64, 0x2, 0, "tavelkin"},
    {0x65, 0x2, 0, ""},
    {0, 0, 0, nullptr},
};

}  // namespace
}  // namespace tvk::py

extern "C" PyMODINIT_FUNC PyInit_tavelkin(void) { return PyModuleDef_Init(&tvk::py::module_def); }

extern "C" Py_EXPORTED_SYMBOL const void* PyModExport_tavelkin(void) { return tvk::py::export_slots; }
