// NdArray: the array record behind every ndarray object. `data` always carries the
// shape (and, for a complex array, the real parts); `imag`, when present, has the
// same shape and makes the array complex.
#pragma once
#include <optional>

#include "core/array.h"

namespace tvk {

// Two elements count as equal in ==, != and equal/not_equal when |a - b| < this.
inline constexpr double EQUAL_TOLERANCE = 1e-12;

struct NdArray {
    Array data;
    std::optional<Array> imag;

    NdArray() = default;
    explicit NdArray(Array re) : data(std::move(re)) {}
    // Real and 0-dimensional, its element the first of `element`.
    explicit NdArray(Storage element) noexcept : data(std::move(element)) {}
    NdArray(Array re, Array im) : data(std::move(re)), imag(std::move(im)) {}

    NdArray(NdArray&&) noexcept = default;
    NdArray& operator=(NdArray&&) noexcept = default;
    NdArray(const NdArray&) = delete;
    NdArray& operator=(const NdArray&) = delete;
    // Both parts copied (see Array::clone).
    NdArray clone() const {
        NdArray r(data.clone());
        if (imag) r.imag = imag->clone();
        return r;
    }

    bool is_complex() const { return imag.has_value(); }
    const Shape& shape() const { return data.shape(); }
    size_t ndim() const { return data.ndim(); }
    size_t size() const { return data.size(); }
};

}  // namespace tvk

namespace tvk {

// Both parts with their axis order reversed; fewer than two axes give a plain copy.
inline NdArray array_transpose(const NdArray& a) {
    NdArray r(a.data.transposed());
    if (a.imag) r.imag = a.imag->transposed();
    return r;
}

}  // namespace tvk
