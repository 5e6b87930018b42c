// The linalg submodule: its twenty functions, in their fixed order.
#include "linalg/blas.h"
#include "linalg/norms.h"
#include "linalg/products.h"
#include "linalg/small.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

using namespace tvk::linalg;

// The products read real parts only (matmul also the imaginary ones) and run detached.
const Row defs[] = {
    function<"dot", dot, "a", "b">(detached, "点积"),
    function<"vdot", vdot, "a", "b">(detached, "向量点积（展开为一维）"),
    function<"inner", inner, "a", "b">(detached, "内积"),
    function<"matmul", matmul, "a", "b">(detached, "矩阵乘法"),
    function<"inv", small_inverse, "a">(attached, "矩阵求逆 (2x2, 3x3)"),
    function<"det", det, "a">(attached, "行列式 (2x2, 3x3)"),
    function<"norm", norm, "x", "ord", "axis">(detached),
    function<"solve", small_solve, "a", "b">(),
    function<"eig", eig, "a">(),
    function<"eigvals", eigvals, "a">(),
    function<"svd", svd, "a">(),
    function<"qr", qr, "a">(),
    function<"cholesky", cholesky, "a">(),
    function<"matrix_power", matrix_power, "a", "n">(),
    function<"pinv", pinv, "a">(),
    function<"trace", trace, "a">(),
    function<"diagonal", diagonal, "a">(),
    function<"svdvals", svdvals, "a">(),
    function<"eigh", eigh, "a">(),
    function<"solve_banded", solve_banded, "lower", "upper", "ab", "b">(),
};

// For tests, outside __all__: the BLAS's kernel family.
std::string blas_kernel_name() { return blas_kernel(); }
const Row private_defs[] = {
    function<"_blas_kernel", blas_kernel_name>(),
};
void add_private_functions(PyObject* sub) { set_functions(sub, private_defs); }

}  // namespace

Group linalg_group() {
    return {.name = "linalg", .functions = defs, .submodule = true, .extra = add_private_functions};
}

}  // namespace tvk::py
