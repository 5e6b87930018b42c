// Entries of the ndarray class beyond construction, attributes and conversion: shape
// methods, selection and in-place methods, element-wise methods, the number slots
// for - and abs, iteration, the flags object, buffer export and the array interface.
// The class's tables in ndarray_py.cpp list them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"

namespace tvk::py {

// A required parameter that also accepts None (absent is an argument-matching error).
template <class T>
struct Nullable {
    std::optional<T> value;
};
template <class T>
struct Convert<Nullable<T>> : Simple<Nullable<T>> {
    static Nullable<T> load(PyObject* o) {
        if (o == Py_None) return {};
        typename Convert<T>::Holder h = Convert<T>::load(o);
        return {Convert<T>::get(h)};
    }
};

// The requested shape of reshape: a tuple, an integer or a list of signed integers.
std::vector<int64_t> requested_shape(PyObject* shape);

NdArray method_reshape(const NdArray& a, Object shape);
NdArray method_flatten(const NdArray& a);
NdArray method_squeeze(const NdArray& a);
NdArray method_copy(const NdArray& a);
Array method_repeat(const NdArray& a, uint64_t repeats, std::optional<int64_t> axis);
void method_fill(NdArray& a, double value);
NdArray method_astype(const NdArray& a, std::string dtype);
NdArray method_conj(const NdArray& a);
Array method_round(const NdArray& a, Nullable<int32_t> ndigits);
Array method_take(const NdArray& a, const NdArray& indices, Nullable<int64_t> axis);
void method_put(NdArray& a, const NdArray& indices, const NdArray& values);
void method_resize(ArrayObject* self, Object new_shape);
std::vector<std::vector<uint64_t>> method_nonzero(const NdArray& a);
Array method_clip(const NdArray& a, double a_min, double a_max);

PyObject* ndarray_negative(PyObject* self);
PyObject* ndarray_absolute(PyObject* self);

// Iteration: the first-axis slices (single elements for fewer than two axes), cut at once.
PyObject* ndarray_iter(PyObject* self);
// A new flags object (its answers are constants).
PyObject* attr_flags(const NdArray& a);

// Buffer export of the real part: read-only, format "d", the stored order's byte strides.
int ndarray_getbuffer(PyObject* self, Py_buffer* view, int flags);
void ndarray_releasebuffer(PyObject* self, Py_buffer* view);
// BufferError while a buffer export of the object is outstanding: for operations that
// replace or reallocate the element storage (an exporter's consumer still reads it).
void refuse_while_exported(const ArrayObject* self);

// The array-interface dict {"shape", "typestr", "data", "version"} of a real part.
PyObject* array_interface_dict(const Array& data, const std::string& typestr);
PyObject* attr_array_interface(const NdArray& a);

}  // namespace tvk::py
