#include "manipulation/reorder.h"

#include "core/copy.h"
#include "manipulation/join.h"
#include "manipulation/shape_ops.h"

namespace tvk {
namespace {

// The view reversed along axis j: index i reads index len-1-i.
void reverse_axis(View& v, size_t j) {
    if (v.shape[j] > 1) v.ptr += ptrdiff_t(v.shape[j] - 1) * v.strides[j];
    v.strides[j] = -v.strides[j];
}

// The view restricted to indices [begin, begin + len) of axis j.
View slab(View v, size_t j, size_t begin, size_t len) {
    if (len) v.ptr += ptrdiff_t(begin) * v.strides[j];
    v.shape[j] = len;
    return v;
}

}  // namespace

Array flip(const Array& x, std::optional<int64_t> axis) {
    View v = x.view();
    if (x.size() == 0) {
        if (axis) normalized_axis(*axis, x.ndim());
        return Array::uninitialized(x.shape());
    }
    if (!axis) {
        // Every axis reversed at once reverses the logical order.
        for (size_t j = 0; j < v.ndim(); ++j) reverse_axis(v, j);
    } else {
        reverse_axis(v, normalized_axis(*axis, x.ndim()));
    }
    return copy_row_major(v);
}

Array roll(const Array& x, int64_t shift, std::optional<int64_t> axis) {
    if (x.ndim() == 0) return Array::scalar(*x.origin());
    size_t j = normalized_axis(axis.value_or(0), x.ndim());
    size_t n = x.shape()[j];
    Array out = Array::uninitialized(x.shape());
    if (out.size() == 0) return out;
    int64_t r = shift % int64_t(n);
    size_t s = size_t(r < 0 ? r + int64_t(n) : r);
    // Rows [0, n-s) move to [s, n), rows [n-s, n) to [0, s).
    View src = x.view(), dst{out.origin(), out.shape(), out.strides()};
    View to_back = slab(dst, j, s, n - s), to_front = slab(dst, j, 0, s);
    copy_strided(slab(src, j, 0, n - s), const_cast<double*>(to_back.ptr), out.strides());
    copy_strided(slab(src, j, n - s, s), const_cast<double*>(to_front.ptr), out.strides());
    return out;
}

Array tile(const Array& x, const std::vector<uint64_t>& reps) {
    size_t e = reps.size(), m = x.ndim();
    // The repetitions start from a copy that keeps x's storage order (row-major when x
    // has holes); more counts than axes re-describe it under leading length-1 axes.
    std::optional<Array> start;
    View cur = x.view();
    if (e > m) {
        if (x.is_dense() && !x.is_row_major()) throw ShapeError(ShapeKind::IncompatibleLayout);
        if (!x.is_dense()) start = x.to_row_major();
        Shape shape(e - m, size_t(1));
        for (size_t d : x.shape()) shape.push_back(d);
        cur = View{start ? start->origin() : x.origin(), shape, row_major_strides(shape)};
    }
    std::optional<Array> result;
    for (size_t i = 0; i < e; ++i) {
        if (reps[i] < 2) continue;
        result = repeat_along(cur, i, reps[i]);
        cur = result->view();
    }
    if (result) return std::move(*result);
    return e > m ? copy_row_major(cur) : x.clone();
}

Array rot90(const Array& x, int64_t k) {
    if (x.ndim() < 2) throw_value_error("rot90 requires at least 2D array");
    int q = int(((k % 4) + 4) % 4);
    if (q == 0) return x.clone();
    // The q turns composed into one view of x, then copied row-major; the axes after the
    // first two ride along.
    View v = x.view();
    const size_t r = v.shape[0], c = v.shape[1];
    const ptrdiff_t s0 = v.strides[0], s1 = v.strides[1];
    Shape shape = v.shape;
    if (q != 2) std::swap(shape[0], shape[1]);
    if (x.size() == 0) return Array::uninitialized(shape);
    v.shape = shape;
    if (q == 1) {  // D[i][t] = C[t][c-1-i]
        v.ptr += ptrdiff_t(c - 1) * s1;
        v.strides[0] = -s1;
        v.strides[1] = s0;
    } else if (q == 2) {  // D[i][t] = C[r-1-i][c-1-t]
        v.ptr += ptrdiff_t(r - 1) * s0 + ptrdiff_t(c - 1) * s1;
        v.strides[0] = -s0;
        v.strides[1] = -s1;
    } else {  // D[i][t] = C[r-1-t][i]
        v.ptr += ptrdiff_t(r - 1) * s0;
        v.strides[0] = s1;
        v.strides[1] = -s0;
    }
    return copy_row_major(v);
}

}  // namespace tvk
