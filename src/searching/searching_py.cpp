// The searching group's module functions and the ndarray's nonzero method.
#include "python/convert.h"
#include "python/groups.h"
#include "searching/nonzero.h"

namespace tvk::py {
namespace {

// A list (or subclass) argument, read by the body; a tuple (or subclass) argument.
using ListArg = Typed<[](PyObject* o) { return PyList_Check(o) != 0; }, Name{"list"}>;
using TupleArg = Typed<[](PyObject* o) { return PyTuple_Check(o) != 0; }, Name{"tuple"}>;

// Consumes the arrays one by one. PyTuple_SET_ITEM takes over the reference it is given, hence the
// release(); dropping the tuple after a failed conversion also drops the items already placed.
Ref tuple_of(std::vector<Array>&& arrays) {
    Ref t = check(PyTuple_New(Py_ssize_t(arrays.size())));
    for (size_t i = 0; i < arrays.size(); ++i)
        PyTuple_SET_ITEM(t.get(), Py_ssize_t(i), check(to_python(std::move(arrays[i]))).release());
    return t;
}

// With the condition alone, gives one index array per axis: [0, 3, 5] yields a tuple holding just
// [1, 2].
Ref where_entry(const NdArray& condition, Optional<const NdArray&> x, Optional<const NdArray&> y) {
    if (!x && !y) return tuple_of(nonzero_arrays(condition));
    // Both absent has returned above, so this catches exactly one being given, and both can be
    // dereferenced below.
    if (!x || !y) throw_type_error("Both x and y must be provided together");
    return Ref(to_python(where_choose(condition, *x, *y)));
}

// Each item of a list converted by position, the list held item by item.
std::vector<SharedBorrow> borrow_items(PyObject* list, size_t count, std::vector<Ref>& hold) {
    std::vector<SharedBorrow> out;
    for (size_t i = 0; i < count; ++i) {
        PyObject* item = nullptr;
        Py_BEGIN_CRITICAL_SECTION(list);
        item = PyList_GetItemRef(list, Py_ssize_t(i));
        Py_END_CRITICAL_SECTION();
        // Thrown only after the critical section has closed, since an exception leaving between
        // the two macros would skip its end.
        if (!item) throw PythonError{};  // the list shrank meanwhile: the interpreter's IndexError
        // The new reference goes into hold before the downcast, so it is released even if the
        // downcast throws.
        hold.emplace_back(item);
        out.emplace_back(downcast_ndarray(item));
    }
    return out;
}

Array select_rs_entry(ListArg condlist, ListArg choicelist, Optional<double, 0.0> fallback) {
    // The length is read once: items appended later are ignored.
    size_t c = size_t(PyList_Size(condlist.object));
    if (c == 0) throw_value_error("condlist must not be empty");
    if (size_t(PyList_Size(choicelist.object)) != c)
        throw_value_error("condlist and choicelist must have the same length");
    // Declared before the borrows so that it is destroyed after them: each borrow ends while its
    // object is still referenced.
    std::vector<Ref> hold;
    std::vector<SharedBorrow> conds = borrow_items(condlist.object, c, hold);
    std::vector<SharedBorrow> choices = borrow_items(choicelist.object, c, hold);
    std::vector<const NdArray*> cp, vp;
    for (size_t j = 0; j < c; ++j) {
        // These pointers stay valid because conds and choices no longer grow.
        cp.push_back(&conds[j].get());
        vp.push_back(&choices[j].get());
    }
    return select_by_conditions(cp, vp, fallback);
}

Ref ix_rs_entry(TupleArg args) {
    // A tuple's size and items are fixed, so borrowed items need no lock here, unlike the list
    // items above.
    Py_ssize_t k = PyTuple_GET_SIZE(args.object);
    std::vector<Array> read;
    for (Py_ssize_t j = 0; j < k; ++j) read.push_back(read_nested_floats(PyTuple_GET_ITEM(args.object, j)));
    std::vector<Array> grids;
    // Inputs of lengths 2 and 3 become shapes (2, 1) and (1, 3); an empty tuple gives an empty
    // tuple.
    for (size_t j = 0; j < read.size(); ++j) grids.push_back(open_grid_axis(read[j], j, read.size()));
    return tuple_of(std::move(grids));
}

// Shape (2, 3) gives [0, 1] and [0, 1, 2].
Ref _arange_arrays_entry(Shape shape) { return tuple_of(arange_arrays(shape)); }

// "nonzero" returns lists of integer indices, "nonzero_arrs" the same indices as arrays.
const Row functions[] = {
    function<"where", where_entry, "condition", "x", "y">(),
    function<"nonzero", array_nonzero, "a">(),
    function<"nonzero_arrs", nonzero_arrays, "a">(attached, "直接返回 nonzero 结果的数组列表，省去 Python 层的循环转换。"),
    function<"argwhere", argwhere, "a">(),
    function<"flatnonzero", flatnonzero, "a">(),
    function<"count_nonzero", count_nonzero, "a">(),
    function<"extract", extract, "condition", "a">(),
    function<"select_rs", select_rs_entry, "condlist", "choicelist", "default">(
        attached, "多条件一次性选择，避免多次调用 where，省去 Python 层的循环。"),
    function<"ix_rs", ix_rs_entry, "args">(attached, "由多个序列构造开放网格，省去 Python 层的循环。"),
    function<"_arange_arrays", _arange_arrays_entry, "shape">(attached, "直接构造形状各轴的位置数组，省去 Python 层的循环。"),
};

// Shares array_nonzero with the module function, so both give the same result.
const Row methods[] = {
    method<"nonzero", array_nonzero>(),
};

}  // namespace

Group searching_group() { return {"searching", functions, methods}; }

}  // namespace tvk::py
