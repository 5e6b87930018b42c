// Covariance and correlation matrices of variables observed together. Plain C++.
#pragma once
#include "core/array.h"

namespace tvk {

// The [v, v] covariance matrix (divisor l - 1, applied as a product with its
// reciprocal) of the rows (rowvar) or columns of a 2-D array; a 1-D array (or a 0-d
// one) is one variable; without observations every entry is NaN. ValueError "Array must
// have at most 2 dimensions" beyond that. Variables far from unit scale are computed at it
// and their entries scaled back.
Array covariance_matrix(const Array& a, bool rowvar);
// The correlation coefficients of the rows: cov[i][j] / (s_i * s_j), 0.0 where that
// product is zero; the same at every scale of the data.
Array correlation_matrix(const Array& a);

}  // namespace tvk
