// The searching group's module functions and the ndarray's nonzero method.
#include "python/convert.h"
#include "python/groups.h"
#include "searching/nonzero.h"

namespace tvk::py {
namespace {

// An ndarray argument that may be None or absent: a shared borrow when given.
struct MaybeArray {
    std::optional<SharedBorrow> borrow;
    const NdArray* get() const { return borrow ? &borrow->get() : nullptr; }
};
// A Python list (or subclass) argument, read by the body.
struct ListArg {
    PyObject* object;
};
// A Python tuple (or subclass) argument.
struct TupleArg {
    PyObject* object;
};

}  // namespace

template <>
struct Param<const MaybeArray&> {
    using Holder = MaybeArray;
    static constexpr bool required = false, variadic = false;
    static Holder load(PyObject* o, const char* name, const VarArgs&) {
        MaybeArray r;
        if (o && o != Py_None) r.borrow.emplace(load_noted<Convert<const NdArray&>>(o, name));
        return r;
    }
    static const Holder& get(Holder& h) { return h; }
};
template <>
struct Convert<ListArg> : Simple<ListArg> {
    static ListArg load(PyObject* o) {
        if (!PyList_Check(o)) throw_not_instance(o, "list");
        return {o};
    }
};
template <>
struct Convert<TupleArg> : Simple<TupleArg> {
    static TupleArg load(PyObject* o) {
        if (!PyTuple_Check(o)) throw_not_instance(o, "tuple");
        return {o};
    }
};

namespace {

Ref tuple_of(std::vector<Array>&& arrays) {
    Ref t = check(PyTuple_New(Py_ssize_t(arrays.size())));
    for (size_t i = 0; i < arrays.size(); ++i)
        PyTuple_SET_ITEM(t.get(), Py_ssize_t(i), check(to_python(std::move(arrays[i]))).release());
    return t;
}

Ref where(const NdArray& condition, const MaybeArray& x, const MaybeArray& y) {
    if (!x.get() && !y.get()) return tuple_of(nonzero_arrays(condition));
    if (!x.get() || !y.get()) throw_type_error("Both x and y must be provided together");
    return Ref(to_python(where_choose(condition, *x.get(), *y.get())));
}

// Each item of a list converted by position, the list held item by item.
std::vector<SharedBorrow> borrow_items(PyObject* list, size_t count, std::vector<Ref>& hold) {
    std::vector<SharedBorrow> out;
    for (size_t i = 0; i < count; ++i) {
        PyObject* item = nullptr;
        Py_BEGIN_CRITICAL_SECTION(list);
        item = PyList_GetItemRef(list, Py_ssize_t(i));
        Py_END_CRITICAL_SECTION();
        if (!item) throw PythonError{};  // the list shrank meanwhile: the interpreter's IndexError
        hold.emplace_back(item);
        out.emplace_back(downcast_ndarray(item));
    }
    return out;
}

Array select_rs(ListArg condlist, ListArg choicelist, Default<double, 0.0> fallback) {
    size_t c = size_t(PyList_Size(condlist.object));
    if (c == 0) throw_value_error("condlist must not be empty");
    if (size_t(PyList_Size(choicelist.object)) != c)
        throw_value_error("condlist and choicelist must have the same length");
    std::vector<Ref> hold;
    std::vector<SharedBorrow> conds = borrow_items(condlist.object, c, hold);
    std::vector<SharedBorrow> choices = borrow_items(choicelist.object, c, hold);
    std::vector<const NdArray*> cp, vp;
    for (size_t j = 0; j < c; ++j) {
        cp.push_back(&conds[j].get());
        vp.push_back(&choices[j].get());
    }
    return select_by_conditions(cp, vp, fallback);
}

Ref ix_rs(TupleArg args) {
    Py_ssize_t k = PyTuple_GET_SIZE(args.object);
    std::vector<NestedReal> read;
    for (Py_ssize_t j = 0; j < k; ++j) read.push_back(read_nested_floats(PyTuple_GET_ITEM(args.object, j)));
    std::vector<Array> grids;
    for (size_t j = 0; j < read.size(); ++j) grids.push_back(open_grid_axis(read[j].data, j, read.size()));
    return tuple_of(std::move(grids));
}

Ref arange_arrays_entry(Shape shape) { return tuple_of(arange_arrays(shape)); }

const Row functions[] = {
    function<"where", where, "condition", "x=None", "y=None">(),
    function<"nonzero", array_nonzero, "a">(),
    function<"nonzero_arrs", nonzero_arrays, "a">(attached, "直接返回 nonzero 结果的数组列表，省去 Python 层的循环转换。"),
    function<"argwhere", argwhere, "a">(),
    function<"flatnonzero", flatnonzero, "a">(),
    function<"count_nonzero", count_nonzero, "a">(),
    function<"extract", extract, "condition", "a">(),
    function<"select_rs", select_rs, "condlist", "choicelist", "default=0.0">(
        attached, "多条件一次性选择，避免多次调用 where，省去 Python 层的循环。"),
    function<"ix_rs", ix_rs, "args">(attached, "由多个序列构造开放网格，省去 Python 层的循环。"),
    function<"_arange_arrays", arange_arrays_entry, "shape">(attached, "直接构造形状各轴的位置数组，省去 Python 层的循环。"),
};

const Row methods[] = {
    method<"nonzero", array_nonzero>(),
};

}  // namespace

void register_searching_functions(PyObject* module) { add_functions(module, functions); }

std::span<const Row> searching_methods() { return methods; }

}  // namespace tvk::py
