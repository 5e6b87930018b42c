// What the module and its class take from the themes. Each theme defines these; the
// module's initialisation calls the registration functions in this order, and the
// ndarray class collects the method rows and slots when its type is made. Nothing
// here includes a theme: the themes include this.
#pragma once
#include <span>

#include "python/binding.h"

namespace tvk::py {

// ---- module functions, in the module's order ----------------------------------------
void register_ndarray_class(PyObject* module);
void register_ndarray_iter_class(PyObject* module);
void register_creation_functions(PyObject* module);
void register_math_functions(PyObject* module);
void register_arithmetic_functions(PyObject* module);
void register_logic_functions(PyObject* module);
void register_bitwise_functions(PyObject* module);
void register_statistics_functions(PyObject* module);
void register_sorting_functions(PyObject* module);
void register_setops_functions(PyObject* module);
void register_manipulation_functions(PyObject* module);
void register_poly_functions(PyObject* module);
void register_io_functions(PyObject* module);
void register_buffer_functions(PyObject* module);
void register_formatting_functions(PyObject* module);
// The four Fourier transforms, added one by one after the indexing group's single functions.
void register_fft_functions(PyObject* module);
// The random submodule's functions and classes.
void register_random_functions(PyObject* submodule);
// The linalg submodule's functions.
void register_linalg_functions(PyObject* submodule);

// ---- the ndarray class's rows, by theme -------------------------------------------------
std::span<const Row> manipulation_methods();
std::span<const Row> indexing_methods();
std::span<const Row> searching_methods();
std::span<const Row> mathematics_methods();
std::span<const Row> statistics_methods();
std::span<const Row> logic_methods();
std::span<const Row> sorting_methods();

// The `__array_interface__` attribute.
PyObject* attr_array_interface(const NdArray& a);

// ---- the ndarray class's slots, by theme --------------------------------------------------
// mathematics: the number protocol and the rich comparisons
PyObject* ndarray_negative(PyObject* self);
PyObject* ndarray_absolute(PyObject* self);
PyObject* ndarray_add(PyObject* left, PyObject* right);
PyObject* ndarray_subtract(PyObject* left, PyObject* right);
PyObject* ndarray_multiply(PyObject* left, PyObject* right);
PyObject* ndarray_true_divide(PyObject* left, PyObject* right);
PyObject* ndarray_power(PyObject* left, PyObject* right, PyObject* modulus);
PyObject* ndarray_richcompare(PyObject* self, PyObject* other, int code);
// formatting: str() and repr()
PyObject* ndarray_str(PyObject* self);
PyObject* ndarray_repr(PyObject* self);

}  // namespace tvk::py
