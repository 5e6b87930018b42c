#include "mathematics/unary.h"

namespace tvk {

NdArray math_abs(const NdArray& x) {
    if (!x.imag) return NdArray(map_unary(x.data, ClearSign{}, Cost::Cheap, MapOrder::Pooled));
    auto [mag] = map_parts<1>(x.data, *x.imag, ComplexHypot{}, Cost::Transcendental);
    return NdArray(std::move(mag));
}

Array round_to_digits(const Array& x, std::optional<int32_t> ndigits) {
    // The factor is formed once per call, before the first element.
    if (!ndigits) return part_map(x, RoundHalfAway{});
    return part_map(x, RoundDigits{power_of_ten(*ndigits)});
}

}  // namespace tvk
