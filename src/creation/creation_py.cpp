// The creation group's Python entries and their registration.
#include "creation/creation.h"
#include "python/binding.h"
#include "python/convert.h"
#include "python/groups.h"

namespace tvk::py {

namespace {

// The shape of an ndarray argument, read under a shared borrow that ends at once.
struct ShapeOfArray {
    Shape shape;
};

// meshgrid's indexing: any str, compared without encoding it, so that no text
// (a lone surrogate included) is refused; exactly "ij" is matrix indexing.
struct Indexing {
    bool matrix;
    Indexing(bool m) : matrix(m) {}
    Indexing(const std::string& text) : matrix(text == "ij") {}
};

}  // namespace

template <>
struct Convert<ShapeOfArray> : Simple<ShapeOfArray> {
    static ShapeOfArray load(PyObject* o) {
        SharedBorrow b(downcast_ndarray(o));
        return {b.get().shape()};
    }
};

template <>
struct Convert<Indexing> : Simple<Indexing> {
    static Indexing load(PyObject* o) {
        if (!PyUnicode_Check(o)) throw_not_instance(o, "str");
        return {PyUnicode_CompareWithASCIIString(o, "ij") == 0};
    }
};

namespace {

NdArray array_entry(Object data) { return ndarray_from_pyobject(data); }

// The kind code tells the caller which element type to present: 0 float, 2 bool, 1 otherwise.
std::tuple<Array, int64_t> build_array_entry(Object data) {
    NestedKinds r = read_nested_numbers_with_kinds(data);
    int64_t kind = r.saw_float ? 0 : (r.saw_bool && !r.saw_int ? 2 : 1);
    return {std::move(r.data), kind};
}

// A creation filled with one value, from a shape or from an array's shape.
template <double value>
Array filled_entry(Shape shape) { return filled_array(shape, value); }
template <double value>
Array filled_like_entry(ShapeOfArray a) { return filled_array(a.shape, value); }
// The fill value is converted before the shape.
Array full_entry(Object shape, double fill_value) { return filled_array(parse_shape_arg(shape), fill_value); }
Array full_like_entry(ShapeOfArray a, double fill_value) { return filled_array(a.shape, fill_value); }

Array eye_entry(uint64_t n, std::optional<uint64_t> m, Optional<int32_t, 0> k) { return eye(n, m.value_or(n), k); }

Array arange_entry(double start, double stop, Optional<double, 1.0> step) { return arange(start, stop, step); }
Array linspace_entry(double start, double stop, Optional<uint64_t, 50> num, Optional<bool, true> endpoint) {
    return linspace_values(num, endpoint, start, stop);
}

Ref meshgrid_entry(VarArgs args, Optional<Indexing, Name{"xy"}> indexing) {
    if (args.size() == 0) throw_value_error("Need at least one array");
    // Each input is copied under a borrow that ends with the copy.
    std::vector<NdArray> inputs;
    inputs.reserve(args.size());
    for (size_t k = 0; k < args.size(); ++k) {
        inputs.push_back(load_noted<Convert<NdArray>>(args[k], "args"));
        if (inputs.back().ndim() != 1) throw_value_error("All inputs must be 1-D arrays");
    }
    std::vector<View> lines;
    for (const NdArray& x : inputs) lines.push_back(x.data.view());
    std::vector<Array> grids = meshgrid(lines, indexing.value.matrix);
    Ref out = check(PyTuple_New(Py_ssize_t(grids.size())));
    for (size_t k = 0; k < grids.size(); ++k)
        PyTuple_SET_ITEM(out.get(), Py_ssize_t(k), check(wrap_ndarray(std::move(grids[k]))).release());
    return out;
}

const Row defs[] = {
    function<"array", array_entry, "data">(),
    function<"build_array", build_array_entry, "data">(
        attached,
        "一次遍历展平嵌套数据并推断元素类型，构建数组并返回 (数组, 类型码)："
        "0 为浮点，1 为整数，2 为布尔。非数值或形状不规则的数据返回错误，以便 Python 端回退到自己的转换。"),
    function<"zeros", filled_entry<0.0>, "shape">(),
    function<"ones", filled_entry<1.0>, "shape">(),
    function<"eye", eye_entry, "n", "m", "k">(),
    function<"arange", arange_entry, "start", "stop", "step">(),
    function<"linspace", linspace_entry, "start", "stop", "num", "endpoint">(),
    function<"full", full_entry, "shape", "fill_value">(),
    function<"empty", filled_entry<0.0>, "shape">(),
    function<"zeros_like", filled_like_entry<0.0>, "a">(),
    function<"ones_like", filled_like_entry<1.0>, "a">(),
    function<"empty_like", filled_like_entry<0.0>, "a">(),
    function<"full_like", full_like_entry, "a", "fill_value">(),
    function<"logspace", logspace, "start", "stop", "num", "base">(),
    function<"geomspace", geomspace, "start", "stop", "num">(),
    function<"meshgrid", meshgrid_entry, "args", "indexing">(),
};

}  // namespace

Group creation_group() { return {"creation", defs}; }

}  // namespace tvk::py
