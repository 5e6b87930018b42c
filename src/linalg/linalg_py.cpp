// The linalg submodule: its twenty functions, in their fixed order.
#include "linalg/norms.h"
#include "linalg/products.h"
#include "linalg/small.h"
#include "python/groups.h"

namespace tvk::py {
namespace {

using namespace tvk::linalg;

// The products read real parts only (matmul also the imaginary ones) and run detached.
Array entry_dot(const NdArray& a, const NdArray& b) { return dot(a.data, b.data); }
double entry_vdot(const NdArray& a, const NdArray& b) { return vdot(a.data, b.data); }
Array entry_inner(const NdArray& a, const NdArray& b) { return inner(a.data, b.data); }
NdArray entry_matmul(const NdArray& a, const NdArray& b) { return matmul(a, b); }

Array entry_inv(const NdArray& a) { return small_inverse(a.data); }
double entry_det(const NdArray& a) { return det(a.data); }
Array entry_norm(const NdArray& x, std::optional<double> ord, std::optional<int64_t> axis) {
    return norm(x.data, ord, axis);
}
NdArray entry_solve(const NdArray& a, const NdArray& b) { return small_solve(a, b); }
std::tuple<Array, Array> entry_eig(const NdArray& a) { return eig(a.data); }
Array entry_eigvals(const NdArray& a) { return eigvals(a.data); }
std::tuple<Array, Array, Array> entry_svd(const NdArray& a) { return svd(a.data); }
std::tuple<Array, Array> entry_qr(const NdArray& a) { return qr(a.data); }
Array entry_cholesky(const NdArray& a) { return cholesky(a.data); }
Array entry_matrix_power(const NdArray& a, int32_t n) { return matrix_power(a.data, n); }
Array entry_pinv(const NdArray& a) { return pinv(a.data); }
double entry_trace(const NdArray& a) { return trace(a.data); }
Array entry_diagonal(const NdArray& a) { return diagonal(a.data); }
Array entry_svdvals(const NdArray& a) { return svdvals(a.data); }
std::tuple<Array, Array> entry_eigh(const NdArray& a) { return eigh(a.data); }
NdArray entry_solve_banded(uint64_t lower, uint64_t upper, const NdArray& ab, const NdArray& b) {
    return solve_banded(lower, upper, ab.data, b);
}

const Row defs[] = {
    function<"dot", entry_dot, "a", "b">(detached, "点积"),
    function<"vdot", entry_vdot, "a", "b">(detached, "向量点积（展开为一维）"),
    function<"inner", entry_inner, "a", "b">(detached, "内积"),
    function<"matmul", entry_matmul, "a", "b">(detached, "矩阵乘法"),
    function<"inv", entry_inv, "a">(attached, "矩阵求逆 (2x2, 3x3)"),
    function<"det", entry_det, "a">(attached, "行列式 (2x2, 3x3)"),
    function<"norm", entry_norm, "x", "ord", "axis">(detached),
    function<"solve", entry_solve, "a", "b">(),
    function<"eig", entry_eig, "a">(),
    function<"eigvals", entry_eigvals, "a">(),
    function<"svd", entry_svd, "a">(),
    function<"qr", entry_qr, "a">(),
    function<"cholesky", entry_cholesky, "a">(),
    function<"matrix_power", entry_matrix_power, "a", "n">(),
    function<"pinv", entry_pinv, "a">(),
    function<"trace", entry_trace, "a">(),
    function<"diagonal", entry_diagonal, "a">(),
    function<"svdvals", entry_svdvals, "a">(),
    function<"eigh", entry_eigh, "a">(),
    function<"solve_banded", entry_solve_banded, "lower", "upper", "ab", "b">(),
};

}  // namespace

void register_linalg_functions(PyObject* module) { add_functions(module, defs); }

}  // namespace tvk::py
