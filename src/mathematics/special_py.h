// Entries of the math group's special functions, convolution and correlation; their
// rows are in the group's table.
#pragma once
#include <optional>
#include <string>
#include <tuple>

#include "python/binding.h"

namespace tvk::py {

Array i0_entry(const NdArray& x);
Array interp_entry(const NdArray& x, const NdArray& xp, const NdArray& fp, std::optional<double> left,
                   std::optional<double> right);
std::tuple<Array, Array> frexp_entry(const NdArray& x);
Array cross_entry(const NdArray& a, const NdArray& b);
Array convolve_entry(const NdArray& a, const NdArray& v, Default<std::string, Name{"full"}> mode);
Array correlate_entry(const NdArray& a, const NdArray& v, Default<std::string, Name{"valid"}> mode);

}  // namespace tvk::py
