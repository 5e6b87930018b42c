// The module's entry points and its initialisation.
#include "python/binding.h"
#include "python/groups.h"
#include "core/pool.h"

namespace tvk::py {

std::span<const Group> module_groups() {
#define TVK_GROUP_ENTRY(name) name##_group(),
    static const Group groups[] = {TVK_GROUPS(TVK_GROUP_ENTRY)};
#undef TVK_GROUP_ENTRY
    return groups;
}

namespace {

// For tests of a process that cannot get threads, outside __all__: the workers started so
// far and the most the pool would start, and a refusal of every start past the next `after`
// (-1: none refused).
std::tuple<int64_t, int64_t> pool_workers() {
    PoolState s = pool_state();
    return {int64_t(s.workers), int64_t(s.budget)};
}
None refuse_thread_starts(int64_t after) {
    refuse_thread_starts_after(after < 0 ? SIZE_MAX : size_t(after));
    return {};
}

const Row private_functions[] = {
    function<"_pool_workers", pool_workers>(),
    function<"_refuse_thread_starts", refuse_thread_starts, "after">(),
};

void add_group(PyObject* module, const Group& g) {
    if (!g.submodule) {
        add_functions(module, g.functions);
        if (g.extra) g.extra(module);
        return;
    }
    add_submodule(module, (std::string("tavelkin.") + g.name).c_str(), [&](PyObject* sub) {
        add_functions(sub, g.functions);
        if (g.extra) g.extra(sub);
    });
}

int module_exec(PyObject* module) {
    return guarded_int([&] {
        if (!PyModule_Check(module)) throw_not_instance(module, "module");
        install_interrupt_check();
        install_allocation_retry();
        register_ndarray_class(module);
        register_ndarray_iter_class(module);
        for (const Group& g : module_groups()) add_group(module, g);
        set_functions(module, private_functions);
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
