// The texts of a single element and the body of str() and repr() of an ndarray.
#pragma once
#include <string>

#include "core/array.h"
#include "formatting/format_array.h"
#include "formatting/number_text.h"

namespace tvk {

// Decimal places of the positional element texts.
inline constexpr int ELEMENT_DECIMALS = 8;

// The compact text of str()/repr(): integral values below 1e16 as integers ("3"),
// others with at most eight decimals ("0.66666667", "-0"), "nan", "inf", "-inf".
size_t format_float_short(double x, char* out);  // out: NUMBER_TEXT_MAX characters

// The text of the float renderer: every finite value carries a point ("3.", "0.5")
// or an exponent (1.5000000000e-11).
size_t format_float_point(double x, char* out);

// The bracketed, wrapped body of str(a): every format_float_short text right-aligned
// to the widest one; a 0-dimensional array is its element's text alone.
RenderedText array_body_text(const View& a);

}  // namespace tvk
