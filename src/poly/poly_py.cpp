// The polynomial group: module functions, attached, in their fixed order.
#include "poly/poly.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

Array entry_polyval(const NdArray& coef, const NdArray& x) { return poly::polyval(coef.data, x.data); }
Array entry_polyder(const NdArray& coef, Default<uint64_t, 1> m) { return poly::polyder(coef.data, m); }
Array entry_polyint(const NdArray& coef, Default<uint64_t, 1> m, Default<double, 0.0> k) {
    return poly::polyint(coef.data, m, k);
}
Array entry_polyroots(const NdArray& coef) { return poly::polyroots(coef.data); }
Array entry_polyfit(const NdArray& x, const NdArray& y, uint64_t deg) { return poly::polyfit(x.data, y.data, deg); }
Array entry_polyadd(const NdArray& a, const NdArray& b) { return poly::polyadd(a.data, b.data); }
Array entry_polysub(const NdArray& a, const NdArray& b) { return poly::polysub(a.data, b.data); }
Array entry_polymul(const NdArray& a, const NdArray& b) { return poly::polymul(a.data, b.data); }

const Row defs[] = {
    function<"polyval_rs", entry_polyval, "coef", "x">(),
    function<"polyder_rs", entry_polyder, "coef", "m">(),
    function<"polyint_rs", entry_polyint, "coef", "m", "k=0.0">(),
    function<"polyroots_rs", entry_polyroots, "coef">(),
    function<"polyfit_rs", entry_polyfit, "x", "y", "deg">(),
    function<"polyadd", entry_polyadd, "a", "b">(),
    function<"polysub", entry_polysub, "a", "b">(),
    function<"polymul", entry_polymul, "a", "b">(),
};

}  // namespace

void register_poly_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
