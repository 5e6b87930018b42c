// The file functions: NPY files, delimited text files and NPZ archives.
#include <deque>

#include "io/npy.h"
#include "io/npz.h"
#include "io/text.h"
#include "python/groups.h"

namespace tvk::py {

// A file name as every file function of the interpreter takes it: str, bytes or an
// os.PathLike object, encoded as the file system expects.
struct FileName {
    std::string path;
};
template <>
struct Convert<FileName> : Simple<FileName> {
    static FileName load(PyObject* o) {
        Ref fspath = check(PyOS_FSPath(o));
        Ref bytes;
        if (PyUnicode_Check(fspath.get())) bytes = check(PyUnicode_EncodeFSDefault(fspath.get()));
        else bytes = std::move(fspath);
        return {std::string(PyBytes_AS_STRING(bytes.get()), size_t(PyBytes_GET_SIZE(bytes.get())))};
    }
};

namespace {

void save_npy_entry(FileName filename, const NdArray& a) { save_npy(filename.path, a); }
NdArray load_npy_entry(FileName filename) { return load_npy(filename.path); }

void save_text_entry(FileName filename, const NdArray& a, Optional<std::string, Name("%.18e")> fmt,
                     Optional<std::string, Name(" ")> delimiter) {
    save_text(filename.path, a, fmt.value, delimiter.value);
}
Array load_text_entry(FileName filename, std::optional<std::string> delimiter, Optional<uint64_t, 0> skiprows) {
    return load_text(filename.path, delimiter, skiprows);
}

// Arrays and names are read one pair at a time and each member is checked and measured
// before the file is touched: a refused call leaves the target as it was. The arrays stay
// borrowed until their members are written.
void savez_npz_entry(FileName filename, Object arrays, Object names) {
    if (!PyList_Check(arrays)) throw_not_instance(arrays, "list");
    if (!PyList_Check(names)) throw_not_instance(names, "list");
    if (PyList_GET_SIZE(arrays.ptr) != PyList_GET_SIZE(names.ptr)) throw_value_error("arrays and names length mismatch");
    std::vector<Ref> held;
    std::deque<SharedBorrow> borrows;  // a borrow's record stays where it is while more are taken
    NpzWriter archive;
    for (Py_ssize_t i = 0;; ++i) {
        PyObject *array = nullptr, *name = nullptr;
        Py_BEGIN_CRITICAL_SECTION(arrays.ptr);
        if (i < PyList_GET_SIZE(arrays.ptr)) array = PyList_GetItemRef(arrays, i);
        Py_END_CRITICAL_SECTION();
        if (!array) break;
        held.emplace_back(array);
        Py_BEGIN_CRITICAL_SECTION(names.ptr);
        if (i < PyList_GET_SIZE(names.ptr)) name = PyList_GetItemRef(names, i);
        Py_END_CRITICAL_SECTION();
        Ref name_ref(name);
        if (!name) break;
        const NdArray& a = borrows.emplace_back(downcast_ndarray(array)).get();
        if (!PyUnicode_Check(name)) throw_not_instance(name, "str");
        archive.add(npz_member_name(to_string(name)), a);
    }
    archive.save(filename.path);
}

std::vector<std::tuple<std::string, NdArray>> load_npz_entry(FileName filename) { return load_npz(filename.path); }

const Row defs[] = {
    function<"save_npy", save_npy_entry, "filename", "a">(),
    function<"load_npy", load_npy_entry, "filename">(),
    function<"save_text", save_text_entry, "filename", "a", "fmt", "delimiter">(),
    function<"load_text", load_text_entry, "filename", "delimiter", "skiprows">(),
    function<"savez_npz", savez_npz_entry, "filename", "arrays", "names">(),
    function<"load_npz", load_npz_entry, "filename">(),
};

}  // namespace

Group io_group() { return {"io", defs}; }

}  // namespace tvk::py
