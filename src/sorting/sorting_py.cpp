// The sorting group's module functions and the class's sort methods. sort and argsort
// run detached with the axis defaulting to the last; the others run attached.
#include "python/groups.h"
#include "sorting/select.h"
#include "sorting/sort.h"

namespace tvk::py {
namespace {

// A list or tuple read item by item, each converted by `item`; anything else (an int,
// a string, an ndarray) is a TypeError.
template <class Item>
void read_list_or_tuple(PyObject* o, Item item) {
    if (PyTuple_Check(o)) {
        Py_ssize_t n = PyTuple_GET_SIZE(o);
        for (Py_ssize_t i = 0; i < n; ++i) item(PyTuple_GET_ITEM(o, i));
        return;
    }
    if (PyList_Check(o)) return for_each_list_item(o, item);
    throw_type_error(std::string("expected a list or tuple, not '") + Py_TYPE(o)->tp_name + "'");
}

struct IntList {
    std::vector<int64_t> values;
};
struct ArrayCopies {
    std::vector<NdArray> arrays;
};

}  // namespace

template <>
struct Convert<IntList> : Simple<IntList> {
    static IntList load(PyObject* o) {
        IntList l;
        read_list_or_tuple(o, [&](PyObject* x) { l.values.push_back(to_int64(x)); });
        return l;
    }
};
template <>
struct Convert<ArrayCopies> : Simple<ArrayCopies> {  // each item copied under a borrow that ends with the copy
    static ArrayCopies load(PyObject* o) {
        ArrayCopies l;
        read_list_or_tuple(o, [&](PyObject* x) { l.arrays.push_back(Convert<NdArray>::load(x)); });
        return l;
    }
};
namespace {

// The axis defaults to the last.
using LastAxis = Optional<int64_t, -1>;
Array sort_entry(const Array& a, LastAxis axis) { return array_sort(a, axis); }
Array argsort_entry(const Array& a, LastAxis axis) { return array_argsort(a, axis); }
Array partition_entry(const Array& a, IntList kth, LastAxis axis) { return partition(a, kth.values, axis); }
Array argpartition_entry(const Array& a, IntList kth, LastAxis axis) { return argpartition(a, kth.values, axis); }
Array lexsort_entry(const ArrayCopies& keys) {
    std::vector<const Array*> k;
    for (const NdArray& a : keys.arrays) k.push_back(&a.data);
    return lexsort(k);
}
uint64_t searchsorted_entry(const Array& a, double v, Optional<std::string, Name{"left"}> side) {
    return searchsorted(a, v, side);
}

const Row defs[] = {
    function<"sort", sort_entry, "a", "axis">(detached),
    function<"argsort", argsort_entry, "a", "axis">(detached),
    function<"partition", partition_entry, "a", "kth", "axis">(),
    function<"argpartition", argpartition_entry, "a", "kth", "axis">(),
    function<"lexsort", lexsort_entry, "keys">(),
    function<"sort_complex", sort_complex, "a">(),
    function<"searchsorted", searchsorted_entry, "a", "v", "side">(),
};

const Row methods[] = {
    method<"sort", sort_entry, "axis">(detached),
    method<"argsort", argsort_entry, "axis">(detached),
};

}  // namespace

Group sorting_group() { return {"sorting", defs, methods}; }

}  // namespace tvk::py
