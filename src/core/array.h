// The n-dimensional container of 64-bit floats: owned storage, a shape, signed
// element strides and the position of the first element. Every reader goes
// through shape and strides in logical (row-major) order; nothing assumes a
// memory order except where a function says so.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/small_vector.h"
#include "core/storage.h"

namespace tvk {

using Shape = SmallVec<size_t>;
using Strides = SmallVec<ptrdiff_t>;

// Element count of a shape; a count or byte size beyond the signed 64-bit
// range is ShapeError RangeLimited (ValueError), checked before any allocation.
size_t checked_size(const Shape& shape);
// Whether an array may have `shape`: its size in bytes and every row-major step in bytes
// fit a signed 64-bit integer, lengths of 0 counted as 1 (a zero length hides no product).
// Every array is made through a constructor that refuses any other shape; an entry that
// reports the refusal in words of its own asks first.
bool shape_fits(const Shape& shape);
// The element count of a new array of `shape`; ShapeError `refusal` unless it fits.
size_t array_size(const Shape& shape, ShapeKind refusal);
Strides row_major_strides(const Shape& shape);
// "[2, 3]"
std::string shape_text(const Shape& shape);
// memcpy of n doubles, split over the pool when large (the writers fault in the pages);
// `src` need not be aligned for doubles.
void copy_elements(double* dst, const void* src, size_t n);
// dst[0 .. n) = value, split the same way.
void fill_elements(double* dst, size_t n, double value);

// Result shape of broadcasting two shapes (right-aligned, 1 stretches); false when incompatible.
bool broadcast_shapes(const Shape& a, const Shape& b, Shape& out);

// A read-only strided window on elements owned elsewhere.
struct View {
    const double* ptr = nullptr;  // the element at index (0, ..., 0)
    Shape shape;
    Strides strides;

    size_t ndim() const { return shape.size(); }
    size_t size() const;
    // Broadcast to `target` (stride 0 along stretched axes); ShapeError IncompatibleShape when impossible.
    View broadcast_to(const Shape& target) const;
    // The (ndim-1)-dimensional view at index i of axis 0.
    View sub(size_t i) const;
};

class Array {
    Storage storage_;
    Shape shape_;
    Strides strides_;
    ptrdiff_t offset_ = 0;

    // Row-major over `storage`, which holds `n` = checked_size(shape) elements: a shape that
    // passed checked_size with every length nonzero fits as it stands, so only an empty one is
    // checked again (its other lengths were never multiplied).
    Array(Storage storage, const Shape& shape, size_t n);

public:
    Array();  // 0-dimensional, holding 0.0 (as scalar(0.0))
    Array(Storage storage, Shape shape, Strides strides, ptrdiff_t offset);
    // 0-dimensional, its element the first of `storage`.
    explicit Array(Storage storage) noexcept : storage_(std::move(storage)) {}

    static Array uninitialized(const Shape& shape);                        // row-major
    static Array zeros(const Shape& shape);
    static Array filled(const Shape& shape, double value);
    // 0-dimensional, the element kept inside the array's Storage: no allocation. The
    // element moves with the array, so its address is read where the array rests.
    static Array scalar(double value);
    // Row-major from a flat vector; a length other than the shape's size is ShapeError IncompatibleShape.
    static Array from_vector(const Shape& shape, const std::vector<double>& values);
    // Row-major copy of any view.
    static Array from_view(const View& v);

    // Arrays move; a copy of the elements is always asked for by name (clone()).
    Array(Array&&) noexcept = default;
    Array& operator=(Array&&) noexcept = default;
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    const Shape& shape() const { return shape_; }
    const Strides& strides() const { return strides_; }
    ptrdiff_t offset() const { return offset_; }
    size_t ndim() const { return shape_.size(); }
    size_t size() const;
    const double* origin() const { return storage_.data() + offset_; }
    double* origin() { return storage_.data() + offset_; }
    const Storage& storage() const { return storage_; }
    View view() const { return View{origin(), shape_, strides_}; }

    // Row-major layout test: some axis has length 0, or every axis longer than 1 steps by
    // the product of the lengths after it.
    bool is_row_major() const;
    // The elements fill one block of size() consecutive slots, in some axis order.
    bool is_dense() const;
    // Lowest-addressed element of a dense array.
    const double* dense_begin() const;
    double* dense_begin() { return const_cast<double*>(std::as_const(*this).dense_begin()); }

    // Deep copy keeping the storage order (dense) or row-major (otherwise).
    Array clone() const;
    Array to_row_major() const;
    // Axes reversed, the storage kept: a row-major array becomes column-major.
    Array transposed() const;
    // Elements in logical order.
    std::vector<double> to_vector() const;

    // Element at a multi-index (caller checks bounds).
    double& at(const size_t* index);
    double at(const size_t* index) const;
};

// ---- traversal -----------------------------------------------------------------
// Calls f(bases, n, steps) for every innermost row, in logical order, where bases[k]
// points at operand k's first element of the row and steps[k] is its stride along the
// row. Adjacent axes that are contiguous for every operand are merged first, so a
// dense row-major walk is one row. [begin, end) restricts to a range of logical positions.
template <size_t K, class P, class F>
void for_each_row(const Shape& shape, const std::array<const Strides*, K>& strides, std::array<P*, K> bases,
                  size_t begin, size_t end, F&& f) {
    size_t nd = shape.size();
    if (begin >= end) return;
    if (nd == 0) {
        std::array<ptrdiff_t, K> steps{};
        f(bases, size_t(1), steps);
        return;
    }
    // Merge axes from the back: axis i joins i+1 when every operand steps over it uniformly.
    Shape dims;
    std::array<Strides, K> st;
    dims.push_back(shape[nd - 1]);
    for (size_t k = 0; k < K; ++k) st[k].push_back((*strides[k])[nd - 1]);
    for (size_t i = nd - 1; i-- > 0;) {
        bool merge = true;
        for (size_t k = 0; k < K && merge; ++k)
            merge = (*strides[k])[i] == st[k].back() * ptrdiff_t(dims.back());
        if (merge) {
            dims.back() *= shape[i];
        } else {
            dims.push_back(shape[i]);
            for (size_t k = 0; k < K; ++k) st[k].push_back((*strides[k])[i]);
        }
    }
    // dims/st are innermost-first now.
    size_t m = dims.size();
    size_t inner = dims[0];
    Shape idx(m, 0);
    size_t rem = begin / inner;
    for (size_t d = 1; d < m; ++d) {
        idx[d] = rem % dims[d];
        rem /= dims[d];
    }
    idx[0] = begin % inner;
    std::array<P*, K> cur;
    for (size_t k = 0; k < K; ++k) {
        ptrdiff_t off = 0;
        for (size_t d = 0; d < m; ++d) off += ptrdiff_t(idx[d]) * st[k][d];
        cur[k] = bases[k] + off;
    }
    std::array<ptrdiff_t, K> steps;
    for (size_t k = 0; k < K; ++k) steps[k] = st[k][0];
    size_t pos = begin;
    while (pos < end) {
        size_t n = std::min(inner - idx[0], end - pos);
        f(cur, n, steps);
        pos += n;
        if (pos >= end) break;
        // Advance to the start of the next row.
        for (size_t k = 0; k < K; ++k) cur[k] -= ptrdiff_t(idx[0]) * st[k][0];
        idx[0] = 0;
        for (size_t d = 1; d < m; ++d) {
            if (++idx[d] < dims[d]) {
                for (size_t k = 0; k < K; ++k) cur[k] += st[k][d];
                break;
            }
            for (size_t k = 0; k < K; ++k) cur[k] -= ptrdiff_t(dims[d] - 1) * st[k][d];
            idx[d] = 0;
        }
    }
}

// The elements of a view in logical order to out[0 .. size), split over the pool when large.
void copy_view_elements(const View& v, double* out);

// The elements of a view at the logical positions [begin, end), in order: f(double).
template <class F>
void for_each_element(const View& v, size_t begin, size_t end, F&& f) {
    for_each_row<1>(v.shape, {&v.strides}, std::array<const double*, 1>{v.ptr}, begin, end,
                    [&](const std::array<const double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                        const double* q = p[0];
                        if (s[0] == 1)
                            for (size_t i = 0; i < len; ++i) f(q[i]);
                        else
                            for (size_t i = 0; i < len; ++i) f(q[ptrdiff_t(i) * s[0]]);
                    });
}

// Every element of a view in logical order: f(double).
template <class F>
void for_each_element(const View& v, F&& f) {
    for_each_element(v, 0, v.size(), f);
}

}  // namespace tvk
