// Number-protocol and comparison slots of the ndarray class.
#pragma once
#include "python.h"

namespace tvk::py {

PyObject* ndarray_add(PyObject* left, PyObject* right);
PyObject* ndarray_subtract(PyObject* left, PyObject* right);
PyObject* ndarray_multiply(PyObject* left, PyObject* right);
PyObject* ndarray_true_divide(PyObject* left, PyObject* right);
PyObject* ndarray_power(PyObject* left, PyObject* right, PyObject* modulus);
PyObject* ndarray_richcompare(PyObject* self, PyObject* other, int code);

}  // namespace tvk::py
