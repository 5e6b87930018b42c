/*
 * Does the shape arithmetic and the copying behind the strided array type. An array is storage
 * plus shape, strides and an offset, while a view is a pointer with shape and strides. The
 * factories check a shape before allocating for it, which is why the later size products carry no
 * overflow test. Copies visit elements in logical order and write them contiguously, except that
 * an array without gaps can be copied as one block of memory.
 */
#include "core/array.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/parallel.h"

namespace tvk {

// Zero lengths are looked for first, so {2^40, 2^40, 0} has size 0 instead of overflowing on the
// way. The largest size accepted is 2^60 - 1 elements.
size_t checked_size(const Shape& shape) {
    for (size_t d : shape)
        if (d == 0) return 0;
    size_t n = 1;
    for (size_t d : shape)
        if (__builtin_mul_overflow(n, d, &n)) throw ShapeError(ShapeKind::RangeLimited);
    // The byte size must fit a signed 64-bit count too.
    if (n > size_t(INT64_MAX) / sizeof(double)) throw ShapeError(ShapeKind::RangeLimited);
    return n;
}

// Stricter than checked_size for empty shapes: a zero length counts as 1, so {2^40, 2^40, 0} is
// refused here. This keeps the byte steps of the other axes within the signed range.
bool shape_fits(const Shape& shape) {
    size_t extent = sizeof(double);
    for (size_t d : shape)
        if (__builtin_mul_overflow(extent, d ? d : 1, &extent) || extent > size_t(INT64_MAX)) return false;
    return true;
}

// Lets the caller choose which error kind reports a shape that is too large. After shape_fits has
// passed, checked_size cannot throw.
size_t array_size(const Shape& shape, ShapeKind refusal) {
    if (!shape_fits(shape)) throw ShapeError(refusal);
    return checked_size(shape);
}

// Steps are computed in unsigned arithmetic: for an empty array (some length 0) the
// product of the other lengths may exceed the signed range, and nothing reads them.
Strides row_major_strides(const Shape& shape) {
    // Shape {2, 3, 4} gives steps 12, 4, 1. A zero length multiplies as 1, so {2, 0, 4} gives 4,
    // 4, 1.
    Strides s(shape.size(), 0);
    size_t step = 1;
    for (size_t i = shape.size(); i-- > 0;) {
        s[i] = ptrdiff_t(step);
        step *= std::max<size_t>(shape[i], 1);
    }
    return s;
}

std::string shape_text(const Shape& shape) {
    std::string t = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i) t += ", ";
        t += std::to_string(shape[i]);
    }
    return t + "]";
}

// out needs room for v.size() doubles in a row. Element b in logical order lands at out + b, so
// the pieces never write to the same place.
void copy_view_elements(const View& v, double* out) {
    split_range(v.size(), Cost::Cheap, [&](size_t b, size_t e) {
        double* dst = out + b;
        for_each_element(v, b, e, [&](double x) { *dst++ = x; });
    });
}

// The source is addressed as bytes, so it need not be aligned for double. The two ranges must not
// overlap.
void copy_elements(double* dst, const void* src, size_t n) {
    const auto* from = static_cast<const std::byte*>(src);
    split_range(n, Cost::Cheap, [&](size_t b, size_t e) {
        std::memcpy(dst + b, from + b * sizeof(double), (e - b) * sizeof(double));
    });
}

void fill_elements(double* dst, size_t n, double value) {
    split_range(n, Cost::Cheap, [&](size_t b, size_t e) { std::fill(dst + b, dst + e, value); });
}

// Shapes are aligned at their last axis and missing leading axes count as 1, so {3, 1} with {4}
// gives {3, 4}. out must be neither a nor b, because it is cleared before they are read; after a
// false result its contents are incomplete.
bool broadcast_shapes(const Shape& a, const Shape& b, Shape& out) {
    size_t n = std::max(a.size(), b.size());
    out.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        size_t da = i < n - a.size() ? 1 : a[i - (n - a.size())];
        size_t db = i < n - b.size() ? 1 : b[i - (n - b.size())];
        // A length of 1 yields to any other, zero included: {1} with {0} gives {0}.
        if (da == db || db == 1) out[i] = da;
        else if (da == 1) out[i] = db;
        else return false;
    }
    return true;
}

size_t View::size() const {
    size_t n = 1;
    for (size_t d : shape) n *= d;
    return n;
}

// Stretches without copying: an added or repeated axis gets stride 0, so the same element is read
// again at each index. Shape {3} with stride 1 becomes {2, 3} with strides 0 and 1. Several
// positions can then share one element, so such a view is for reading.
View View::broadcast_to(const Shape& target) const {
    if (target.size() < shape.size()) throw ShapeError(ShapeKind::IncompatibleShape);
    size_t lead = target.size() - shape.size();
    View out{ptr, target, Strides(target.size(), 0)};
    for (size_t i = 0; i < shape.size(); ++i) {
        size_t t = target[lead + i];
        if (shape[i] == t) out.strides[lead + i] = strides[i];
        else if (shape[i] == 1) out.strides[lead + i] = 0;
        else throw ShapeError(ShapeKind::IncompatibleShape);
    }
    return out;
}

// Fixes the first index at i and drops that axis, still pointing into the same memory. There must
// be at least one axis and i must be below its length; neither is checked.
View View::sub(size_t i) const {
    View out{ptr + ptrdiff_t(i) * strides[0], {}, {}};
    out.shape.assign(shape.begin() + 1, shape.end());
    out.strides.assign(strides.begin() + 1, strides.end());
    return out;
}

// A default array is not empty: it has no axes and holds the single value 0.0.
Array::Array() : storage_(Storage::holding(0.0)) {}

// Only the shape is checked here. The caller must make sure that strides and offset stay inside
// the storage.
Array::Array(Storage storage, Shape shape, Strides strides, ptrdiff_t offset)
    : storage_(std::move(storage)), shape_(std::move(shape)), strides_(std::move(strides)), offset_(offset) {
    // An empty shape passes checked_size whatever its other lengths; its steps must fit too.
    if (!shape_fits(shape_)) throw ShapeError(ShapeKind::RangeLimited);
}

size_t Array::size() const {
    size_t n = 1;
    for (size_t d : shape_) n *= d;
    return n;
}

// n must be checked_size(shape). A nonzero n already proves that the steps fit, so only empty
// shapes need the second test.
Array::Array(Storage storage, const Shape& shape, size_t n)
    : storage_(std::move(storage)), shape_(shape), strides_(row_major_strides(shape)) {
    if (n == 0 && !shape_fits(shape_)) throw ShapeError(ShapeKind::RangeLimited);
}

Array Array::uninitialized(const Shape& shape) {
    const size_t n = checked_size(shape);
    return Array(Storage::uninitialized(n), shape, n);
}

Array Array::zeros(const Shape& shape) {
    const size_t n = checked_size(shape);
    return Array(Storage::zeroed(n), shape, n);
}

Array Array::filled(const Shape& shape, double value) {
    Array a = uninitialized(shape);
    fill_elements(a.storage_.data(), a.storage_.size(), value);
    return a;
}

Array Array::scalar(double value) { return Array(Storage::holding(value), {}, {}, 0); }

Array Array::from_vector(const Shape& shape, const std::vector<double>& values) {
    size_t n = checked_size(shape);
    if (n != values.size()) throw ShapeError(ShapeKind::IncompatibleShape);
    Array a = uninitialized(shape);
    if (n) std::memcpy(a.storage_.data(), values.data(), n * sizeof(double));
    return a;
}

Array Array::from_view(const View& v) {
    Array a = uninitialized(v.shape);
    copy_view_elements(v, a.storage_.data());
    return a;
}

// The stride of an axis of length 1 is ignored, since its only index is 0. An array without
// elements always qualifies.
bool Array::is_row_major() const {
    size_t step = 1;
    for (size_t d : shape_)
        if (d == 0) return true;
    for (size_t i = shape_.size(); i-- > 0;) {
        if (shape_[i] != 1 && strides_[i] != ptrdiff_t(step)) return false;
        step *= shape_[i];
    }
    return true;
}

// True when the elements fill one block without gaps or repeats, in any axis order or direction.
// Shape {2, 3} with strides 1 and -2 qualifies, as steps 1 and 2 match the running product; a
// stride of 0 on a longer axis does not.
bool Array::is_dense() const {
    size_t n = size();
    if (n <= 1) return true;
    // Sort the axes longer than 1 by |stride|; each must step by the product of the faster ones.
    struct AxisStep {
        size_t step, len;
        bool operator<(const AxisStep& o) const { return step < o.step; }
    };
    SmallVec<AxisStep> axes;
    for (size_t i = 0; i < shape_.size(); ++i)
        if (shape_[i] != 1) axes.push_back({size_t(strides_[i] < 0 ? -strides_[i] : strides_[i]), shape_[i]});
    std::sort(axes.begin(), axes.end());
    size_t step = 1;
    for (auto [s, d] : axes) {
        if (s != step) return false;
        step *= d;
    }
    return true;
}

// With a negative stride the first logical element is not at the lowest address. For shape {3}
// with stride -1 the block begins two elements before the origin.
const double* Array::dense_begin() const {
    const double* p = origin();
    for (size_t i = 0; i < shape_.size(); ++i)
        if (strides_[i] < 0 && shape_[i] > 0) p += strides_[i] * ptrdiff_t(shape_[i] - 1);
    return p;
}

// A dense array keeps its memory order: the block is copied from its lowest address, and the new
// offset puts the origin at the same distance from it. Anything else becomes row-major.
Array Array::clone() const {
    if (!is_dense()) return to_row_major();
    size_t n = size();
    Storage s = Storage::uninitialized(n);
    const double* lo = dense_begin();
    copy_elements(s.data(), lo, n);
    return Array(std::move(s), shape_, strides_, origin() - lo);
}

Array Array::to_row_major() const { return from_view(view()); }

Array Array::transposed() const {
    if (!is_dense()) {  // holes: copy the transposed description in logical order, row-major
        View v = view();
        std::reverse(v.shape.begin(), v.shape.end());
        std::reverse(v.strides.begin(), v.strides.end());
        return from_view(v);
    }
    // Each axis keeps its own stride when the order is reversed, so the offset stays right and no
    // element has to move within the copy.
    Array a = clone();
    std::reverse(a.shape_.begin(), a.shape_.end());
    std::reverse(a.strides_.begin(), a.strides_.end());
    return a;
}

std::vector<double> Array::to_vector() const {
    std::vector<double> out;
    out.reserve(size());
    for_each_element(view(), [&](double x) { out.push_back(x); });
    return out;
}

// index must hold one entry per axis, each below that axis's length; nothing here checks it.
// Without axes the offset is 0 and index is not read.
double& Array::at(const size_t* index) {
    ptrdiff_t off = 0;
    for (size_t i = 0; i < shape_.size(); ++i) off += ptrdiff_t(index[i]) * strides_[i];
    return origin()[off];
}

// Casting away const is harmless here, because the shared code only computes an address and the
// value is returned as a copy.
double Array::at(const size_t* index) const { return const_cast<Array*>(this)->at(index); }

}  // namespace tvk
