// The array-interface description of an array: its real part as a converted byte copy.
#include <string>
#include <vector>

#include "buffer/array_interface.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

PyObject* array_interface_dict(const Array& data, const std::string& typestr) {
    Ref dict = check(PyDict_New());
    std::vector<uint64_t> dims(data.shape().begin(), data.shape().end());
    Ref list = check(to_python(std::move(dims)));
    Ref shape = check(PyList_AsTuple(list.get()));
    Ref type = check(to_python(typestr));
    if (PyDict_SetItemString(dict.get(), "shape", shape.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "typestr", type.get()) < 0)
        throw PythonError{};
    std::string bytes = array_interface_bytes(data, typestr);
    Ref content = check(PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size())));
    Ref version = check(PyLong_FromLong(3));
    if (PyDict_SetItemString(dict.get(), "data", content.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "version", version.get()) < 0)
        throw PythonError{};
    return dict.release();
}

}  // namespace

PyObject* attr_array_interface(const NdArray& a) { return array_interface_dict(a.data, "<f8"); }

}  // namespace tvk::py
