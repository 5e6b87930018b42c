#include "searching/nonzero.h"

namespace tvk {

std::vector<std::vector<uint64_t>> array_nonzero(const NdArray& a) {
    const Shape& shape = a.shape();
    size_t nd = shape.size();
    if (nd == 0) {
        double x = *a.data.origin();
        return {x != 0.0 ? std::vector<uint64_t>{0} : std::vector<uint64_t>{}};
    }
    std::vector<std::vector<uint64_t>> coords(nd);
    uint64_t position = 0;
    for_each_element(a.data.view(), [&](double x) {
        if (x != 0.0) {
            uint64_t p = position;
            for (size_t i = nd; i-- > 0;) {
                coords[i].push_back(p % shape[i]);
                p /= shape[i];
            }
        }
        ++position;
    });
    return coords;
}

}  // namespace tvk
