// The shape-manipulation group's module functions and the ndarray methods that give the
// same elements another shape.
#include "core/record.h"
#include "manipulation/join.h"
#include "manipulation/pieces.h"
#include "manipulation/reorder.h"
#include "manipulation/shape_ops.h"
#include "python/groups.h"

namespace tvk::py {

namespace {

// The requested shape of reshape: a tuple, an integer or a list of signed integers.
std::vector<int64_t> requested_shape(PyObject* shape) {
    std::vector<int64_t> out;
    if (!read_integer_or_sequence(shape, out, to_int64)) throw_type_error("Shape must be a tuple, list, or integer");
    return out;
}

NdArray reshape_entry(const NdArray& a, Object shape) { return array_reshape(a, requested_shape(shape)); }

// The joins of a list argument. The list is read item by item, never locked for the
// whole call, and each item is held only while it is looked at: once for its shape,
// which plans the result, and once while its real part is copied into its place. An
// item whose shape changed in between (resized by another thread) sends the call to
// the plain way: every item's real part copied first, under its own borrow, then joined.
template <class SpecOf>
Array join_copies(const std::vector<Ref>& items, SpecOf spec_of) {
    std::vector<Array> parts;
    std::vector<View> views;
    std::vector<Shape> shapes;
    parts.reserve(items.size());
    for (const Ref& item : items) {
        SharedBorrow held(downcast_ndarray(item.get()));
        parts.push_back(held.get().data.clone());
    }
    for (const Array& p : parts) {
        views.push_back(p.view());
        shapes.push_back(p.shape());
    }
    return join(views, spec_of(std::span<const Shape>(shapes)));
}

template <class SpecOf>
Array join_list(PyObject* arrays, SpecOf spec_of) {
    if (!PyList_Check(arrays)) throw_not_instance(arrays, "list");
    std::vector<Ref> items;
    std::vector<Shape> shapes;
    for_each_list_item(arrays, [&](PyObject* item) {
        SharedBorrow held(downcast_ndarray(item));
        items.push_back(Ref::borrow(item));
        shapes.push_back(held.get().shape());
    });
    if (items.empty()) throw_value_error("Need at least one array");
    JoinSpec spec = spec_of(std::span<const Shape>(shapes));
    JoinPlan plan(shapes, spec);
    for (size_t k = 0; k < items.size(); ++k) {
        SharedBorrow held(downcast_ndarray(items[k].get()));
        const Array& data = held.get().data;
        if (!(data.shape() == shapes[k])) return join_copies(items, spec_of);
        plan.fill(k, spec.part(data.view()));
    }
    return plan.take();
}

// `axis` is converted before the list is read.
Array concatenate_entry(Object arrays, uint64_t axis) {
    return join_list(arrays, [&](std::span<const Shape> s) { return concatenate_spec(s, axis); });
}
Array stack_entry(Object arrays, uint64_t axis) {
    return join_list(arrays, [&](std::span<const Shape> s) { return stack_spec(s, axis); });
}
Array vstack_entry(Object arrays) { return join_list(arrays, vstack_spec); }
Array hstack_entry(Object arrays) { return join_list(arrays, hstack_spec); }
Array column_stack_entry(Object arrays) { return join_list(arrays, column_stack_spec); }

// Only exactly "F" asks for column-major order.
NdArray flatten_full_entry(const NdArray& a, Optional<std::string, Name{"C"}> order) {
    return array_flatten_full(a, order.value == "F" ? "F" : "C");
}
// roll's axis is required and may be None.
Array roll_entry(const Array& a, int64_t shift, OrNone<int64_t> axis) { return roll(a, shift, axis); }

// The new shape is read as a sequence of sizes.
Array resize_rs_entry(const Array& a, std::vector<uint64_t> new_shape) {
    return resize_cyclic(a, Shape(new_shape.begin(), new_shape.end()));
}

// A number of sections, else a sequence of cut positions, else no cut at all: no reading
// of `indices_or_sections` is ever an error. It is read once the axis has been checked.
std::vector<Array> split_rs_entry(const NdArray& a, Object indices_or_sections, Optional<int64_t, 0> axis) {
    size_t j = normalized_axis(axis, a.ndim());
    uint64_t n = a.shape()[j];
    std::vector<uint64_t> cuts;
    PyObject* o = indices_or_sections;
    try {
        cuts = section_cuts(to_uint64(o), n);
    } catch (const PythonError&) {
        discard_error();
        try {
            cuts = index_cuts(read_sequence<int64_t>(o, to_int64), n);
        } catch (const PythonError&) {
            discard_error();
        } catch (const Error&) {
        }
    }
    return split_at(a.data, cuts, j);
}

const Row defs[] = {
    function<"concatenate", concatenate_entry, "arrays", "axis">(),
    function<"stack", stack_entry, "arrays", "axis">(),
    function<"transpose", array_transpose, "a">(),
    function<"swapaxes", swap_axes, "a", "axis1", "axis2">(),
    function<"vstack", vstack_entry, "arrays">(),
    function<"hstack", hstack_entry, "arrays">(),
    function<"column_stack", column_stack_entry, "arrays">(),
    function<"tile", tile, "a", "reps">(),
    function<"squeeze", array_squeeze, "a">(),
    function<"flatten", array_flatten, "a">(),
    function<"flatten_full", flatten_full_entry, "a", "order">(),
    function<"reshape", reshape_entry, "a", "shape">(),
    function<"expand_dims", expand_dims, "a", "axis">(),
    function<"broadcast_to", broadcast_to, "a", "shape">(),
    function<"roll", roll_entry, "a", "shift", "axis">(),
    function<"rot90", rot90, "a", "k">(),
    function<"flip", flip, "a", "axis">(),
    function<"resize_rs", resize_rs_entry, "a", "new_shape">(),
    function<"delete_rs", delete_positions, "a", "indices", "axis">(),
    function<"insert_rs", insert_values, "a", "indices", "values", "axis">(),
    function<"split_rs", split_rs_entry, "a", "indices_or_sections", "axis">(),
};

const Row methods[] = {
    method<"reshape", reshape_entry, "shape">(),
    method<"flatten", array_flatten>(),
    method<"ravel", array_flatten>(),
    method<"squeeze", array_squeeze>(),
};

}  // namespace

Group manipulation_group() { return {"manipulation", defs, methods}; }

}  // namespace tvk::py
