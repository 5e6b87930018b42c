// Array creation: filled arrays, identity matrices, evenly spaced ranges and
// coordinate grids. Plain C++; the Python entries live in creation_py.cpp.
#pragma once
#include <cstdint>
#include <vector>

#include "core/record.h"

namespace tvk {

// Element count of a new row-major array of `shape`; a shape no array may have
// (shape_fits) is refused with ShapeError Overflow before anything is allocated.
size_t creation_size(const Shape& shape);

// Row-major array of `shape` with every element `value`: zeroed memory from the
// allocator for +0.0, otherwise one write per element.
Array filled_array(const Shape& shape, double value);
// (n, m) with 1.0 where column - row == k.
Array eye(uint64_t n, uint64_t m, int32_t k);

Array arange(double start, double stop, double step);
// num samples from start; the step is (stop - start) / (num - 1) or / num without the endpoint.
Array linspace_values(uint64_t num, bool endpoint, double start, double stop);
Array logspace(double start, double stop, uint64_t num, double base);
Array geomspace(double start, double stop, uint64_t num);

// One grid per input, each of the grid shape; `matrix_indexing` false exchanges the
// first two axes (Cartesian indexing). Inputs are one-dimensional views of any stride.
std::vector<Array> meshgrid(const std::vector<View>& inputs, bool matrix_indexing);

}  // namespace tvk
