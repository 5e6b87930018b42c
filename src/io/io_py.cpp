// The file functions: NPY files, delimited text files and NPZ archives.
#include "io/npy.h"
#include "io/npz.h"
#include "io/text.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

void save_npy_entry(std::string filename, const NdArray& a) { save_npy(filename, a.data); }
Array load_npy_entry(std::string filename) { return load_npy(filename); }

void save_text_entry(std::string filename, const NdArray& a, Default<std::string, Name("%.18e")> fmt,
                     Default<std::string, Name(" ")> delimiter) {
    save_text(filename, a.data, fmt.value, delimiter.value);
}
Array load_text_entry(std::string filename, std::optional<std::string> delimiter, Default<uint64_t, 0> skiprows) {
    return load_text(filename, delimiter, skiprows);
}

// Arrays and names are read one pair at a time, each array copied under a short borrow;
// nothing reaches the target unless every member was written.
void savez_entry(std::string filename, Object arrays, Object names) {
    if (!PyList_Check(arrays)) throw_not_instance(arrays, "list");
    if (!PyList_Check(names)) throw_not_instance(names, "list");
    if (PyList_GET_SIZE(arrays.ptr) != PyList_GET_SIZE(names.ptr)) throw_value_error("arrays and names length mismatch");
    NpzWriter archive;
    for (Py_ssize_t i = 0;; ++i) {
        PyObject *array = nullptr, *name = nullptr;
        Py_BEGIN_CRITICAL_SECTION(arrays.ptr);
        if (i < PyList_GET_SIZE(arrays.ptr)) array = PyList_GetItemRef(arrays, i);
        Py_END_CRITICAL_SECTION();
        Ref array_ref(array);
        if (!array) break;
        Py_BEGIN_CRITICAL_SECTION(names.ptr);
        if (i < PyList_GET_SIZE(names.ptr)) name = PyList_GetItemRef(names, i);
        Py_END_CRITICAL_SECTION();
        Ref name_ref(name);
        if (!name) break;
        NdArray copy = Convert<NdArray>::load(array);
        if (!PyUnicode_Check(name)) throw_not_instance(name, "str");
        archive.add(npz_member_name(to_string(name)), encode_npy(copy.data));
    }
    archive.write_to(filename);
}

Ref load_npz_entry(std::string filename) {
    std::vector<std::pair<std::string, Array>> members = load_npz(filename);
    Ref list = check(PyList_New(Py_ssize_t(members.size())));
    for (size_t i = 0; i < members.size(); ++i) {
        Ref key = check(to_python(members[i].first));
        Ref value = check(wrap_ndarray(std::move(members[i].second)));
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), check(PyTuple_Pack(2, key.get(), value.get())).release());
    }
    return list;
}

const Row defs[] = {
    function<"save_npy", save_npy_entry, "filename", "a">(),
    function<"load_npy", load_npy_entry, "filename">(),
    function<"save_text", save_text_entry, "filename", "a", "fmt", "delimiter">(),
    function<"load_text", load_text_entry, "filename", "delimiter", "skiprows">(),
    function<"savez_npz", savez_entry, "filename", "arrays", "names">(),
    function<"load_npz", load_npz_entry, "filename">(),
};

}  // namespace

void register_io_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
