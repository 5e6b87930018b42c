// The parts of the ndarray class that live beside its type in this layer: iteration,
// the flags object and buffer export. The class's tables in ndarray_py.cpp list them.
#pragma once
#include "python/binding.h"

namespace tvk::py {

// Iteration: the first-axis slices (single elements for fewer than two axes), cut at once.
PyObject* ndarray_iter(PyObject* self);
// A new flags object (its answers are constants).
PyObject* attr_flags(const NdArray& a);

// Buffer export of the real part: read-only, format "d", the stored order's byte strides.
int ndarray_getbuffer(PyObject* self, Py_buffer* view, int flags);
void ndarray_releasebuffer(PyObject* self, Py_buffer* view);
// Copying and pickling: the class's __copy__, __deepcopy__ and __reduce_ex__, and the
// module function that rebuilds a pickled array (set on the module, not listed in __all__).
std::span<const Row> pickling_methods();
void add_rebuild_function(PyObject* module);

// BufferError while a buffer export of the object is outstanding: for operations that
// replace or reallocate the element storage (an exporter's consumer still reads it).
void refuse_while_exported(const ArrayObject* self);

}  // namespace tvk::py
