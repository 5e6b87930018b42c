#include "logic/folds.h"

#include "core/interrupt.h"

namespace tvk {
namespace {

// True when some element satisfies `hit`; the answer does not depend on the order of
// the visit, so a dense array is scanned in storage order.
template <class Hit>
bool find_element(const Array& a, Hit hit) {
    size_t n = a.size();
    if (n == 0) return false;
    if (a.is_dense()) {
        const double* p = a.dense_begin();
        bool found = false;
        in_checked_blocks(n, [&](size_t b, size_t e) {
            if (found) return;
            for (size_t i = b; i < e; ++i)
                if (hit(p[i])) {
                    found = true;
                    return;
                }
        });
        return found;
    }
    bool found = false;
    View v = a.view();
    for_each_row<1>(v.shape, {&v.strides}, std::array<const double*, 1>{v.ptr}, 0, n,
                    [&](const std::array<const double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                        for (size_t i = 0; i < len && !found; ++i) found = hit(p[0][ptrdiff_t(i) * s[0]]);
                    });
    return found;
}

}  // namespace

bool all_kernel_iter(const Array& a) {
    return !find_element(a, [](double x) { return x == 0.0; });
}

bool any_kernel_iter(const Array& a) {
    return find_element(a, [](double x) { return x != 0.0; });
}

}  // namespace tvk
