/*
 * Builds new arrays from a receiver's real part and optional imaginary part: copies, sign flips,
 * conversions by type name, and magnitudes. The receiver is only read. Apart from `astype` and
 * `absolute`, a result has an imaginary part exactly when the receiver has one.
 */
#include "mathematics/elementwise_methods.h"

#include "mathematics/unary.h"

namespace tvk {

namespace {

bool is_integer_name(const std::string& t) {
    for (const char* n : {"i", "i8", "int", "i16", "i32", "i64", "int8", "intp", "int16", "int32", "int64"})
        if (t == n) return true;
    return false;
}

bool is_complex_name(const std::string& t) {
    for (const char* n : {"c8", "c16", "cfloat", "complex", "cdouble", "complex64", "complex128"})
        if (t == n) return true;
    return false;
}

}  // namespace

NdArray conjugate(const NdArray& a) {
    NdArray r(a.data.clone());
    if (a.imag) r.imag = part_map(*a.imag, FlipSign{});
    return r;
}

NdArray astype(const NdArray& a, const std::string& dtype) {
    std::string t = dtype;
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');  // no other character lower-cases into a name
    // The result still holds doubles: under "Int32", -2.7 becomes -2.0, and an imaginary part is
    // dropped.
    if (is_integer_name(t)) return NdArray(map_unary_row_major(a.data, Trunc{}, Cost::Cheap));
    if (is_complex_name(t)) return NdArray(a.data.clone(), a.imag ? a.imag->clone() : Array::zeros(a.shape()));
    return NdArray(a.data.clone());
}

NdArray negative(const NdArray& a) {
    // Flipping the bit turns 0.0 into -0.0, which subtracting from zero would not.
    NdArray r(part_map(a.data, FlipSign{}));
    if (a.imag) r.imag = part_map(*a.imag, FlipSign{});
    return r;
}

Array absolute(const NdArray& a) {
    if (!a.imag) return part_map(a.data, ClearSign{});
    auto [mag] = map_parts<1>(a.data, *a.imag, ComplexMagnitude{}, Cost::Cheap);
    return std::move(mag);
}

}  // namespace tvk
