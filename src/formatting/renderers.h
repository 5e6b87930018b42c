// The integer, float and complex presentations of an array's real part, behind
// the module's rendering functions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "formatting/format_array.h"
#include "core/array.h"

namespace tvk {

// Each stored element read as the bits of a signed 64-bit integer: 1.0 prints 4607182418800017408.
RenderedText format_int_array(const View& a);
// Fixed-point columns with aligned points, or a scientific layout when the magnitudes ask for it.
RenderedText format_float_array(const View& a);
// Each element as a complex number with a zero imaginary part: "3.+0.j", "2.5+0.j", "nan+nanj".
RenderedText format_complex_array(const View& a);

size_t format_complex_element(double x, char* out);  // out: NUMBER_TEXT_MAX characters

// A shortest exponent text (1.5e-5, -1e8, 2e0) cut into the digit before the point
// with its sign, the fraction digits and the exponent; a text without "e" has
// exponent 0, an exponent that does not read as a 32-bit integer counts as 0.
struct ExponentParts {
    std::string_view int_part;
    std::string_view frac_part;
    int32_t exponent;
};
ExponentParts split_exponent_text(std::string_view text);

}  // namespace tvk
