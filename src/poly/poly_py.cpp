// The polynomial group: module functions, attached, in their fixed order.
#include "poly/poly.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

// Supplies the default that poly::polyder lacks: an omitted m becomes 1, while an explicit None
// still goes to the integer converter.
Array polyder_entry(const Array& coef, Optional<uint64_t, 1> m) { return poly::polyder(coef, m); }
// Its row's signature text reads polyint_rs(coef, m=1, k=0.0), built from these defaults.
Array polyint_entry(const Array& coef, Optional<uint64_t, 1> m, Optional<double, 0.0> k) {
    return poly::polyint(coef, m, k);
}

// Names bind to C++ parameters by position, so swapping "x" and "y" would still compile but
// exchange the keywords' meaning.
const Row defs[] = {
    function<"polyval_rs", poly::polyval, "coef", "x">(),
    function<"polyder_rs", polyder_entry, "coef", "m">(),
    function<"polyint_rs", polyint_entry, "coef", "m", "k">(),
    function<"polyroots_rs", poly::polyroots, "coef">(),
    function<"polyfit_rs", poly::polyfit, "x", "y", "deg">(),
    function<"polyadd", poly::polyadd, "a", "b">(),
    function<"polysub", poly::polysub, "a", "b">(),
    function<"polymul", poly::polymul, "a", "b">(),
};

}  // namespace

Group poly_group() { return {"poly", defs}; }

}  // namespace tvk::py
