// Building records from Python data (nested lists, tuples, numbers, objects with tolist).
#pragma once
#include <optional>
#include <vector>

#include "python/python.h"
#include "core/record.h"

namespace tvk::py {

struct NestedReal {
    Shape shape;
    std::vector<double> data;
};
struct NestedComplex {
    Shape shape;
    std::vector<double> re, im;
    bool saw_complex = false;
};
struct NestedKinds {
    Shape shape;
    std::vector<double> data;
    bool saw_float = false, saw_int = false, saw_bool = false;
};

NestedReal read_nested_floats(PyObject* o);
NestedComplex read_nested_sequence(PyObject* o);
NestedKinds read_nested_numbers_with_kinds(PyObject* o);

// An ndarray's parts (the real one alone without `with_imag`) copied in logical order into
// a row-major array of its shape, under a momentary borrow: what reading its tolist() gives,
// shape included where an axis is empty. Nothing when `o` is no ndarray or another call holds
// it exclusively.
std::optional<NdArray> row_major_copy(PyObject* o, bool with_imag = true);
// The constructor's conversion: real reader first, the complex-aware one when it fails.
NdArray ndarray_from_pyobject(PyObject* o);
// The conversion of an assigned value (item and slice assignment).
NdArray value_to_ndarray(PyObject* o);

}  // namespace tvk::py
