// Building records from Python data (nested lists, tuples, numbers, objects with tolist).
#pragma once
#include <optional>

#include "python/python.h"
#include "core/record.h"

namespace tvk::py {

// The readers of nested data: each makes a row-major array of what it reads. A length
// that does not match the shape (a list changed meanwhile) is ShapeError.
Array read_nested_floats(PyObject* o);
// The imaginary part only when some element was a complex number.
NdArray read_nested_sequence(PyObject* o);
struct NestedKinds {
    Array data;
    bool saw_float = false, saw_int = false, saw_bool = false;
};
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
