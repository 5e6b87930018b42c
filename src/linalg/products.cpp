#include "linalg/products.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "core/binary.h"
#include "core/lanes.h"
#include "core/interrupt.h"
#include "core/parallel.h"
#include "core/unary.h"
#include "linalg/blas.h"
#include "rules/arithmetic.h"

namespace tvk::linalg {

// ---- the matrix kernel ---------------------------------------------------------------

namespace {

// An operand as the kernel reads it: element (i, j) at ptr[i * ld + j] (row-major) or
// ptr[i + j * ld] (column-major); `packed` owns a row-major copy when the view had
// unit steps along neither axis.
struct KernelOperand {
    const double* ptr = nullptr;
    size_t ld = 1;
    bool row_major = true;
    std::optional<Array> packed;
};

bool fits_int(size_t v) { return v <= size_t(INT_MAX); }

KernelOperand kernel_operand(const View& v) {
    size_t r = v.shape[0], c = v.shape[1];
    ptrdiff_t s0 = v.strides[0], s1 = v.strides[1];
    KernelOperand o;
    o.ptr = v.ptr;
    // An axis of length 1 may take any step.
    bool rows_unit = c <= 1 || s1 == 1, cols_unit = r <= 1 || s0 == 1;
    size_t row_ld = r <= 1 ? std::max<size_t>(c, 1) : size_t(std::max<ptrdiff_t>(s0, 0));
    size_t col_ld = c <= 1 ? std::max<size_t>(r, 1) : size_t(std::max<ptrdiff_t>(s1, 0));
    bool row_ok = rows_unit && row_ld >= std::max<size_t>(c, 1) && fits_int(row_ld);
    bool col_ok = cols_unit && col_ld >= std::max<size_t>(r, 1) && fits_int(col_ld);
    if (row_ok && (s1 == 1 || !col_ok)) {
        o.ld = row_ld;
        o.row_major = true;
    } else if (col_ok) {
        o.ld = col_ld;
        o.row_major = false;
    } else {
        o.packed = Array::from_view(v);
        o.ptr = o.packed->origin();
        o.ld = std::max<size_t>(c, 1);
        o.row_major = true;
    }
    return o;
}

}  // namespace

bool product_column_major(const View& a, const View& b) { return a.strides[0] == 1 && b.strides[0] == 1; }

namespace {

// Calls of at most this many multiply-adds may take the BLAS's small-matrix kernels, which
// sum in an order of their own for each transposition: such a call gets both operands
// row-major, so that an operand's memory order never changes a bit.
constexpr double SMALL_CALL = double(size_t(1) << 20);

// Rows [r0, r1) and columns [c0, c1) of C = A·B into c (row-major, row step ldc). Every call
// has the same orientation (row-major C), so an entry meets the same kernel as long as the
// pieces' edges fall on multiples of PIECE_MULTIPLE, beyond every kernel's unrolling.
void gemm_piece(const KernelOperand& x, const KernelOperand& y, size_t n, size_t r0, size_t r1, size_t c0, size_t c1,
                double* c, size_t ldc) {
    size_t rows = r1 - r0, cols = c1 - c0;
    const double* ap = x.ptr + (x.row_major ? r0 * x.ld : r0);
    const double* bp = y.ptr + (y.row_major ? c0 : c0 * y.ld);
    if ((x.row_major && y.row_major) || double(rows) * double(cols) * double(n) > SMALL_CALL)
        return gemm(!x.row_major, !y.row_major, rows, cols, n, ap, x.ld, bp, y.ld, c + r0 * ldc + c0, ldc);
    auto row_major = [](const double* p, const KernelOperand& o, size_t r, size_t k) {
        View v{p, Shape{r, k}, o.row_major ? Strides{ptrdiff_t(o.ld), 1} : Strides{1, ptrdiff_t(o.ld)}};
        return Array::from_view(v);
    };
    Array xa = row_major(ap, x, rows, n), yb = row_major(bp, y, n, cols);
    gemm(false, false, rows, cols, n, xa.origin(), n, yb.origin(), cols, c + r0 * ldc + c0, ldc);
}

constexpr size_t PIECE_MULTIPLE = 64;

// c (m, p) column-major from t (m, p) row-major, in tiles.
void transpose_into(const double* t, size_t m, size_t p, double* c) {
    constexpr size_t B = 32;
    size_t row_tiles = (m + B - 1) / B;
    split_lanes(row_tiles, B * p, Cost::Cheap, [&](size_t t0, size_t t1) {
        for (size_t bi = t0; bi < t1; ++bi)
            for (size_t j0 = 0; j0 < p; j0 += B)
                for (size_t i = bi * B; i < std::min(m, bi * B + B); ++i)
                    for (size_t j = j0; j < std::min(p, j0 + B); ++j) c[i + j * m] = t[i * p + j];
    });
}

}  // namespace

void matrix_product_into(const View& a, const View& b, double* c, bool column_major) {
    size_t m = a.shape[0], n = a.shape[1], p = b.shape[1];
    if (m == 0 || p == 0) return;
    if (n == 0) {
        std::fill(c, c + m * p, 0.0);
        return;
    }
    if (!fits_int(m) || !fits_int(n) || !fits_int(p))
        throw_value_error("Matrix dimensions exceed the multiplication kernel's range");
    KernelOperand x = kernel_operand(a), y = kernel_operand(b);
    // A column-major result is computed row-major and then laid out: one orientation for
    // every call keeps the bits independent of the memory order.
    std::optional<Array> rows;
    double* out = c;
    if (column_major && m > 1 && p > 1) {
        rows = Array::uninitialized(Shape{m, p});
        out = rows->origin();
    }
    // A fixed grid of pieces, the same for any number of threads, spread over the pool;
    // a signal ends the product between two pieces (the result is dropped).
    InterruptCheck interrupt;  // the pool checks it between pieces
    split_grid(m, p, n, Cost::MatrixProduct, PIECE_MULTIPLE).run([&](size_t r0, size_t r1, size_t c0, size_t c1) {
        gemm_piece(x, y, n, r0, r1, c0, c1, out, p);
    });
    if (rows) transpose_into(out, m, p, c);
}

Array matrix_product(const View& a, const View& b) {
    bool col = product_column_major(a, b);
    Array out = uninitialized_in_order(Shape{a.shape[0], b.shape[1]}, col);
    matrix_product_into(a, b, out.origin(), col);
    return out;
}

// ---- vector sums -------------------------------------------------------------------------

namespace {

constexpr size_t DOT_BLOCK = 8192;

inline double combine8(const double* acc) {
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Eight interleaved accumulators over the leading multiple of eight, merged pairwise,
// the rest added in order. `a` steps by `sa`; x is contiguous.
template <bool Unit>
double dot8(const double* a, ptrdiff_t sa, const double* x, size_t n) {
    double acc[8] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    size_t full = n - n % 8;
    for (size_t j = 0; j < full; j += 8)
        for (size_t w = 0; w < 8; ++w) acc[w] = acc[w] + (Unit ? a[j + w] : a[ptrdiff_t(j + w) * sa]) * x[j + w];
    double r = combine8(acc);
    for (size_t j = full; j < n; ++j) r = r + (Unit ? a[j] : a[ptrdiff_t(j) * sa]) * x[j];
    return r;
}

// The same order for `t` rows side by side: row q starts at a + q * sr, steps by sc.
constexpr size_t ROW_TILE = 64;
void dot8_tile(const double* a, ptrdiff_t sr, ptrdiff_t sc, const double* x, size_t n, size_t t, double* out) {
    double acc[8][ROW_TILE];
    for (size_t w = 0; w < 8; ++w)
        for (size_t q = 0; q < t; ++q) acc[w][q] = 0.0;
    size_t full = n - n % 8;
    for (size_t j = 0; j < full; j += 8)
        for (size_t w = 0; w < 8; ++w) {
            const double* col = a + ptrdiff_t(j + w) * sc;
            double xv = x[j + w];
            for (size_t q = 0; q < t; ++q) acc[w][q] = acc[w][q] + col[ptrdiff_t(q) * sr] * xv;
        }
    for (size_t q = 0; q < t; ++q) {
        double s[8];
        for (size_t w = 0; w < 8; ++w) s[w] = acc[w][q];
        double r = combine8(s);
        for (size_t j = full; j < n; ++j) r = r + a[ptrdiff_t(q) * sr + ptrdiff_t(j) * sc] * x[j];
        out[q] = r;
    }
}

}  // namespace

double dot_vectors(const double* a, const double* b, size_t n) {
    size_t blocks = (n + DOT_BLOCK - 1) / DOT_BLOCK;
    auto block_sum = [&](size_t k) {
        size_t begin = k * DOT_BLOCK, len = std::min(DOT_BLOCK, n - begin);
        return dot8<true>(a + begin, 1, b + begin, len);
    };
    if (blocks <= 1) return 0.0 + (blocks ? block_sum(0) : 0.0);
    std::vector<double> partial(blocks);
    split_lanes(blocks, DOT_BLOCK, Cost::Cheap, [&](size_t b0, size_t b1) {
        for (size_t k = b0; k < b1; ++k) partial[k] = block_sum(k);
    });
    double s = 0.0;
    for (double v : partial) s = s + v;
    return s;
}

void rows_times_vector(const View& a, const double* x, double* out) {
    size_t m = a.shape[0], n = a.shape[1];
    ptrdiff_t sr = a.strides[0], sc = a.strides[1];
    bool unit = n <= 1 || sc == 1;
    size_t tiles = unit ? m : (m + ROW_TILE - 1) / ROW_TILE;
    auto run = [&](size_t t0, size_t t1) {
        for (size_t t = t0; t < t1; ++t) {
            if (unit) {
                out[t] = dot8<true>(a.ptr + ptrdiff_t(t) * sr, 1, x, n);
            } else {
                size_t r0 = t * ROW_TILE;
                dot8_tile(a.ptr + ptrdiff_t(r0) * sr, sr, sc, x, n, std::min(ROW_TILE, m - r0), out + r0);
            }
        }
    };
    split_lanes(tiles, unit ? n : n * ROW_TILE, Cost::Cheap, run);
}

// ---- the products ------------------------------------------------------------------------

namespace {

// The products of the elements of a and b (of one count) in logical order, added in index
// order from -0.0.
double sum_of_products(const Array& a, const Array& b) {
    RowMajor x(a), y(b);
    const double *p = x.data(), *q = y.data();
    return sum_in_order(a.size(), -0.0, [p, q](size_t i) { return p[i] * q[i]; });
}

[[noreturn]] void shapes_error(const char* what, const Array& a, const Array& b) {
    throw_value_error(std::string(what) + shape_text(a.shape()) + " and " + shape_text(b.shape()));
}

View transposed_view(const View& v) { return View{v.ptr, Shape{v.shape[1], v.shape[0]}, Strides{v.strides[1], v.strides[0]}}; }

// The product of two operands of one or two axes whose summed lengths agree.
Array product_1d_2d(const Array& a, const Array& b) {
    if (a.ndim() == 2 && b.ndim() == 2) return matrix_product(a.view(), b.view());
    if (a.ndim() == 1 && b.ndim() == 1) {
        RowMajor x(a), y(b);
        return Array::scalar(dot_vectors(x.data(), y.data(), a.size()));
    }
    if (a.ndim() == 2) {  // (m, n)·(n)
        RowMajor y(b);
        Array out = Array::uninitialized(Shape{a.shape()[0]});
        rows_times_vector(a.view(), y.data(), out.origin());
        return out;
    }
    RowMajor x(a);  // (n)·(n, p): the rows of b's transpose
    Array out = Array::uninitialized(Shape{b.shape()[1]});
    rows_times_vector(transposed_view(b.view()), x.data(), out.origin());
    return out;
}

// The stacked form: (..., K, n)·(n, p) as one tall (L·K, n) matrix times (n, p).
Array stacked_product(const Array& a_in, const Array& b) {
    const Array* a = &a_in;
    std::optional<Array> copy;
    size_t nd = a->ndim(), n = a->shape()[nd - 1], p = b.shape()[1];
    // The leading axes and K merge into one row axis when their steps nest; a stack laid
    // out otherwise (a transposed stack, say) is copied row-major first.
    auto row_step = [&](const Array& x, ptrdiff_t& step) {
        bool have = false;
        ptrdiff_t expect = 0;
        for (size_t i = nd - 1; i-- > 0;) {
            if (x.shape()[i] == 1) continue;
            if (have && x.strides()[i] != expect) return false;
            if (!have) step = x.strides()[i], have = true;
            expect = x.strides()[i] * ptrdiff_t(x.shape()[i]);
        }
        if (!have) step = ptrdiff_t(std::max<size_t>(n, 1));
        return true;
    };
    ptrdiff_t step = 0;
    if (!row_step(*a, step)) {
        copy = a->to_row_major();
        a = &*copy;
        row_step(*a, step);
    }
    size_t rows = 1;
    for (size_t i = 0; i + 1 < nd; ++i) rows *= a->shape()[i];
    View tall{a->origin(), Shape{rows, n}, Strides{step, a->strides()[nd - 1]}};
    bool col = product_column_major(tall, b.view());
    Shape shape = a->shape();
    shape[nd - 1] = p;
    size_t total = checked_size(shape);
    // The (L·K, p) product seen with the stack's shape: the row axis splits into the
    // leading axes and K, whichever order the kernel stored it in.
    Strides strides(nd, 0);
    strides[nd - 1] = col ? ptrdiff_t(rows) : 1;
    ptrdiff_t s = col ? 1 : ptrdiff_t(p);
    for (size_t i = nd - 1; i-- > 0;) {
        strides[i] = s;
        s *= ptrdiff_t(shape[i]);
    }
    Array out(Storage::uninitialized(total), shape, strides, 0);
    matrix_product_into(tall, b.view(), out.origin(), col);
    return out;
}

}  // namespace

Array dot(const Array& a, const Array& b) {
    size_t na = a.ndim(), nb = b.ndim();
    if (na < 1 || na > 2 || nb < 1 || nb > 2) shapes_error("Unsupported shapes for dot product: ", a, b);
    if (a.shape()[na - 1] != b.shape()[0]) shapes_error("Incompatible shapes for dot product: ", a, b);
    return product_1d_2d(a, b);
}

double vdot(const Array& a, const Array& b) {
    if (a.size() != b.size())
        throw_value_error("vdot requires same number of elements: " + std::to_string(a.size()) + " vs " +
                          std::to_string(b.size()));
    return sum_of_products(a, b);
}

Array inner(const Array& a, const Array& b) {
    size_t na = a.ndim(), nb = b.ndim();
    if (!((na == 1 && nb == 1) || (na == 2 && nb == 2))) shapes_error("Unsupported shapes for inner product: ", a, b);
    if (a.shape()[na - 1] != b.shape()[nb - 1]) shapes_error("Incompatible shapes for inner product: ", a, b);
    if (na == 2) return matrix_product(a.view(), transposed_view(b.view()));
    return Array::scalar(sum_of_products(a, b));
}

ImagOrZeros::ImagOrZeros(const NdArray& x) {
    if (!x.imag) made_ = map_unary(x.data, [](double v) { return v * 0.0; }, Cost::Cheap);
    part_ = x.imag ? &*x.imag : &*made_;
}

NdArray matmul(const NdArray& a, const NdArray& b) {
    size_t na = a.ndim(), nb = b.ndim();
    bool plain = na >= 1 && na <= 2 && nb >= 1 && nb <= 2;
    bool stacked = na >= 3 && nb == 2;
    if (!plain && !stacked) shapes_error("Unsupported shapes for matmul: ", a.data, b.data);
    if (a.shape()[na - 1] != b.shape()[0]) shapes_error("Incompatible shapes for matmul: ", a.data, b.data);
    auto prod = [&](const Array& x, const Array& y) { return plain ? product_1d_2d(x, y) : stacked_product(x, y); };
    if (!a.imag && !b.imag) return NdArray(prod(a.data, b.data));
    const ImagOrZeros a_imag(a), b_imag(b);
    const Array& ai = a_imag.get();
    const Array& bi = b_imag.get();
    Array re = broadcast_apply(prod(a.data, b.data), prod(ai, bi), Subtract{});
    Array im = broadcast_apply(prod(a.data, bi), prod(ai, b.data), Add{});
    return NdArray(std::move(re), std::move(im));
}

}  // namespace tvk::linalg
