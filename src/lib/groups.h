// Registration functions of the function groups, called by the module's
// initialisation in this order; each adds its functions and throws on failure.
#pragma once
#include "python.h"

namespace tvk::py {

void register_ndarray_class(PyObject* module);
void register_ndarray_iter_class(PyObject* module);

void register_creation_functions(PyObject* module);
void register_math_functions(PyObject* module);
void register_arithmetic_functions(PyObject* module);
void register_logic_functions(PyObject* module);
void register_bitwise_functions(PyObject* module);
void register_statistics_functions(PyObject* module);
void register_sorting_functions(PyObject* module);
void register_searching_functions(PyObject* module);
void register_setops_functions(PyObject* module);
void register_manipulation_functions(PyObject* module);
void register_poly_functions(PyObject* module);
void register_io_functions(PyObject* module);
void register_buffer_functions(PyObject* module);
void register_formatting_functions(PyObject* module);

}  // namespace tvk::py
