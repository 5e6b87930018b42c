// Entries of the math group that read their sequences in logical order; their rows are
// in the group's table.
#pragma once
#include <string>

#include "python/binding.h"

namespace tvk::py {

Array interp_entry(const Array& x, const Array& xp, const Array& fp, Optional<double> left, Optional<double> right);
Array convolve_entry(const Array& a, const Array& v, Optional<std::string, Name{"full"}> mode);
Array correlate_entry(const Array& a, const Array& v, Optional<std::string, Name{"valid"}> mode);

}  // namespace tvk::py
