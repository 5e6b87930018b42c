// The array-interface description of an array: its real part as a converted byte copy.
#include <string>
#include <vector>

#include "buffer/array_interface.h"
#include "buffer/sequences.h"
#include "core/storage.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// Builds a new dictionary with the keys shape, typestr, data and version. The data is a converted
// copy, so later changes to the array do not show in it.
PyObject* array_interface_dict(const Array& data, const std::string& typestr) {
    Ref dict = check(PyDict_New());
    std::vector<uint64_t> dims(data.shape().begin(), data.shape().end());
    Ref list = check(to_python(std::move(dims)));
    // The shape has to be a tuple, so the list made from the dimensions is converted once more.
    Ref shape = check(PyList_AsTuple(list.get()));
    Ref type = check(to_python(typestr));
    if (PyDict_SetItemString(dict.get(), "shape", shape.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "typestr", type.get()) < 0)
        throw PythonError{};
    // The bytes object is made at its final size and the elements written into it.
    Ref content;
    // content is set only inside this callback, so the code below relies on it being called for
    // empty arrays too. A bytes object created from a null pointer has uninitialized contents, and
    // filling it is allowed because no other code has seen it yet.
    array_interface_bytes(data, typestr, [&](size_t n) {
        content = check(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(n)));
        char* bytes = PyBytes_AS_STRING(content.get());
        advise_huge_pages(bytes, n);
        return bytes;
    });
    Ref version = check(PyLong_FromLong(3));
    if (PyDict_SetItemString(dict.get(), "data", content.get()) < 0 ||
        PyDict_SetItemString(dict.get(), "version", version.get()) < 0)
        throw PythonError{};
    // The dictionary holds its own references to the values; release passes ownership of the
    // dictionary itself to the caller.
    return dict.release();
}

// Trailing bytes that do not make a whole double are dropped, and count is limited to what is
// there: 20 bytes with count 5 give 2 elements. A missing or negative count takes all of them.
Array bytes_to_floats_entry(Bytes bytes, std::optional<int64_t> count) {
    size_t n = bytes.size / sizeof(double);
    size_t k = count && *count >= 0 ? std::min<size_t>(n, uint64_t(*count)) : n;
    return array_from_typed_bytes(bytes.data, k * sizeof(double), "<f8", Shape{k});
}

Array from_buffer_typed_entry(Bytes bytes, std::string typestr, std::vector<uint64_t> shape) {
    return array_from_typed_bytes(bytes.data, bytes.size, typestr, Shape(shape.begin(), shape.end()));
}

PyObject* array_interface_entry(const Array& arr, std::string typestr) { return array_interface_dict(arr, typestr); }

// Both read their values and fold them in one pass.
int64_t isum_entry(const FoldedSequence<int64_t, IntegerSum>& values) { return values.value.result(); }
int64_t imax_entry(const FoldedSequence<int64_t, IntegerMax>& values) { return values.value.result(); }

// The list and tuple checks must come first, because the PyTuple_GET macros test neither type nor
// length. Matching the number of ranges to the array's axes is left to gather_ranges.
Array tuple_getitem_entry(const Array& a, Object ranges) {
    if (!PyList_Check(ranges)) throw_not_instance(ranges, "list");
    std::vector<std::array<int64_t, 3>> rs;
    for_each_list_item(ranges, [&](PyObject* item) {
        if (!PyTuple_Check(item)) throw_not_instance(item, "tuple");
        if (PyTuple_GET_SIZE(item) != 3) throw_value_error("expected a tuple of 3 integers");
        rs.push_back({to_int64(PyTuple_GET_ITEM(item, 0)), to_int64(PyTuple_GET_ITEM(item, 1)),
                      to_int64(PyTuple_GET_ITEM(item, 2))});
    });
    return gather_ranges(a, rs);
}

const Row defs[] = {
    function<"bytes_to_floats", bytes_to_floats_entry, "bytes", "count">(),
    function<"from_buffer_typed", from_buffer_typed_entry, "bytes", "typestr", "shape">(),
    function<"array_interface", array_interface_entry, "arr", "typestr">(),
    function<"isum", isum_entry, "values">(),
    function<"imax", imax_entry, "values">(),
    function<"tuple_getitem", tuple_getitem_entry, "a", "ranges">(),
};

}  // namespace

// The attribute form always describes the elements as little-endian doubles, whereas the function
// form lets the caller choose the type.
PyObject* attr_array_interface(const Array& a) { return array_interface_dict(a, "<f8"); }

Group buffer_group() { return {"buffer", defs}; }

}  // namespace tvk::py
