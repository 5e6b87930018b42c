#include "indexing/selection.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/lanes.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace tvk {

namespace {

// An index element names a position of [0, n) when, truncated toward zero (NaN giving 0),
// it lies in [-n, n); a negative one counts once from the end. The bounds are exact
// doubles for every length an array can have.
inline bool index_fits(double x, double n) {
    double t = x != x ? 0.0 : x;
    return t > -n - 1.0 && t < n;
}
// The position of an element that fits (of any other, some value).
inline size_t position_of(double x, size_t n) {
    int64_t i = saturating_int64(x);
    return i < 0 ? size_t(i + int64_t(n)) : size_t(i);
}

size_t checked_position(double x, size_t n) {
    if (!index_fits(x, double(n))) throw_index_error("Index out of bounds");
    return position_of(x, n);
}

// The positions of every index element, in memory of their own (faulted in by the pieces
// that write it). Pieces of a long index array are checked side by side: any index out
// of bounds raises the same error. Whether the positions strictly increase is noted on
// the way (then no two are the same, and the order of writes to them cannot show).
class Positions {
    ScratchBuffer<size_t> buffer_;
    size_t* p_;
    size_t count_;
    bool increasing_;

public:
    Positions(const NdArray& indices, size_t n) : p_(buffer_.get(indices.size())), count_(indices.size()) {
        RowMajor index(indices.data);
        const double* x = index.data();
        size_t* p = p_;
        std::atomic<bool> unordered{false};
        split_range(count_, Cost::Cheap, [&](size_t b, size_t e) {
            // The piece before ends with its last position (a value of some kind when that
            // index is out of bounds, and then the call fails anyway).
            ptrdiff_t before = b ? ptrdiff_t(position_of(x[b - 1], n)) : -1;
            bool increasing = true;
            for (size_t k = b; k < e; ++k) {
                p[k] = checked_position(x[k], n);
                increasing &= before < ptrdiff_t(p[k]);
                before = ptrdiff_t(p[k]);
            }
            if (!increasing) unordered.store(true, std::memory_order_relaxed);
        });
        increasing_ = !unordered.load();
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    size_t operator[](size_t k) const { return p_[k]; }
    bool increasing() const { return increasing_; }
};

// Block q of `count` blocks of `len` elements copied from src(q) to dst + q * len: blocks
// side by side on the pool, or each long one split over it.
template <class Source>
void copy_blocks(size_t count, size_t len, double* dst, Source src) {
    if (len >= PARALLEL_FROM_CHEAP) {
        for (size_t q = 0; q < count; ++q) copy_elements(dst + q * len, src(q), len);
        return;
    }
    split_each(count, [&](size_t q) { std::copy_n(src(q), len, dst + q * len); });
}

}  // namespace

Array take(const NdArray& a, const NdArray& indices, std::optional<int64_t> axis) {
    if (!axis) {
        const Positions pos(indices, a.size());
        RowMajor flat(a.data);
        Array out = Array::uninitialized(Shape{pos.size()});
        double* r = out.origin();
        const double* x = flat.data();
        split_each(pos.size(), [&](size_t k) { r[k] = x[pos[k]]; });
        return out;
    }
    size_t ax = normalize_axis(*axis, a.ndim());
    Lanes s = lanes_along(a.shape(), ax);
    const Positions pos(indices, s.len);
    Shape shape = a.shape();
    shape[ax] = pos.size();
    Array out = Array::uninitialized(shape);
    RowMajor flat(a.data);
    double* r = out.origin();
    const double* x = flat.data();
    // Block q of the result: outer index q / pos.size(), position pos[q % pos.size()].
    copy_blocks(s.outer * pos.size(), s.inner, r,
                [&](size_t q) { return x + (q / pos.size() * s.len + pos[q % pos.size()]) * s.inner; });
    return out;
}

void put(NdArray& a, const NdArray& indices, const NdArray& values) {
    const Positions pos(indices, a.size());
    if (!a.data.is_row_major()) throw_value_error("put requires contiguous array");
    size_t nv = values.size();
    if (!pos.empty() && nv == 0) throw_value_error("put requires at least one value");
    if (pos.empty()) return;
    // The values are read where they lie: a copy of them in memory of its own per call
    // was mapped afresh, and zero-filled by the kernel, once it outgrew the C allocator's
    // reuse (32 MiB).
    RowMajor v(values.data);
    const double* vals = v.data();
    double* base = a.data.origin();  // row-major: the flat position is the storage position
    // Index k writes value k mod nv (a counter that wraps). A later index to the same
    // position wins, so the writes go in index order, except where their order cannot
    // show: one value for all, or positions that strictly increase. There they are split.
    auto write = [&](size_t b, size_t e) {
        if (nv == 1) {  // the same value, from any thread
            for (size_t k = b; k < e; ++k) std::atomic_ref<double>(base[pos[k]]).store(vals[0], std::memory_order_relaxed);
            return;
        }
        for (size_t k = b, j = b % nv; k < e; ++k) {
            base[pos[k]] = vals[j];
            if (++j == nv) j = 0;
        }
    };
    if (nv == 1 || pos.increasing()) split_range(pos.size(), Cost::Cheap, write);
    else write(0, pos.size());
}

void fill(NdArray& a, double value) {
    Array& x = a.data;
    if (x.is_dense()) {
        double* p = x.dense_begin();
        auto run = [&](size_t b, size_t e) { std::fill(p + b, p + e, value); };
        split_range(x.size(), Cost::Cheap, run);
        return;
    }
    View v = x.view();
    for_each_row<1>(v.shape, {&v.strides}, std::array<double*, 1>{x.origin()}, 0, x.size(),
                    [&](const std::array<double*, 1>& p, size_t n, const std::array<ptrdiff_t, 1>& st) {
                        for (size_t i = 0; i < n; ++i) p[0][ptrdiff_t(i) * st[0]] = value;
                    });
}

void resize(NdArray& a, const Shape& shape) {
    size_t total = checked_size(shape);
    size_t n = a.size();
    if (n == 0 && total > 0) throw ShapeError(ShapeKind::OutOfBounds);
    RowMajor src(a.data);
    Array out = Array::uninitialized(shape);
    double* r = out.origin();
    for (size_t done = 0; done < total; done += n) std::copy_n(src.data(), std::min(n, total - done), r + done);
    a.data = std::move(out);  // replaced in one step, once the new part is complete
    a.imag.reset();
}

Array repeat(const NdArray& a, uint64_t repeats, std::optional<int64_t> axis) {
    if (!axis) {
        Array out = Array::uninitialized(Shape{checked_size(Shape{a.size(), repeats})});
        double* r = out.origin();
        RowMajor flat(a.data);
        const double* x = flat.data();
        if (repeats >= PARALLEL_FROM_CHEAP) {
            for (size_t i = 0; i < a.size(); ++i) fill_elements(r + i * repeats, repeats, x[i]);
        } else if (repeats) {
            split_each(a.size(), [&](size_t i) { std::fill_n(r + i * repeats, repeats, x[i]); });
        }
        return out;
    }
    size_t ax = normalize_axis(*axis, a.ndim());
    Lanes s = lanes_along(a.shape(), ax);
    RowMajor flat(a.data);
    Shape shape = a.shape();
    shape[ax] = checked_size(Shape{shape[ax], repeats});
    Array out = Array::uninitialized(shape);
    double* r = out.origin();
    size_t run = s.block();  // one whole run of the axis, repeated as a block
    if (run == 0) return out;
    copy_blocks(s.outer * repeats, run, r, [&](size_t q) { return flat.data() + q / repeats * run; });
    return out;
}

}  // namespace tvk
