/*
 * Finds the nonzero elements of an array and delivers their positions or the values there, and
 * also picks elements by condition and builds index grids. The position functions share a two-pass
 * scan: the count fixes the output size, then each hit is written at its rank, so parallel blocks
 * never write the same slot. Flat row-major positions are split into per-axis indices where the
 * result needs them. Most results hold positions as doubles, and 0-d inputs take a branch of their
 * own where a result is laid out by axis.
 */
#include "searching/nonzero.h"

#include <algorithm>
#include <array>

#include "core/compact.h"
#include "core/lanes.h"
#include "core/parallel.h"

namespace tvk {

namespace {

// The nonzero elements of a real part: counted in one pass, then visited in a second as
// visit(position, rank), both split over the pool.
struct IsNonzero {
    const double* x;
    // NaN compares unequal to zero and so counts as nonzero, while -0.0 counts as zero.
    bool operator()(size_t i) const { return x[i] != 0.0; }
};

// Member order matters: the test borrows the pointer held by `elements_`, and the count runs that
// test during construction, so the fields must stay declared in this order.
class NonzeroScan {
    RowMajor elements_;
    IsNonzero test_;
    Compaction count_;

public:
    explicit NonzeroScan(const Array& a) : elements_(a), test_{elements_.data()}, count_(a.size(), test_) {}
    size_t total() const { return count_.total(); }
    template <class Visit>
    void visit(Visit&& v) const {
        // The emitting pass must use the same test over unchanged elements, or the ranks would no
        // longer fit the total that sized the outputs.
        count_.emit(test_, v);
    }
};

}  // namespace

Array where_choose(const NdArray& cond, const NdArray& x, const NdArray& y) {
    size_t n = std::min({cond.size(), x.size(), y.size()});
    // Throws when x or y has fewer elements than cond; longer ones pass and their tails are
    // ignored. Only sizes are compared, not shapes.
    if (n < cond.size()) throw ShapeError(ShapeKind::OutOfBounds);
    RowMajor c(cond.data), xs(x.data), ys(y.data);
    const double *cp = c.data(), *xp = xs.data(), *yp = ys.data();
    Array out = Array::uninitialized(cond.shape());
    double* r = out.origin();
    split_range(n, Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) r[k] = cp[k] != 0.0 ? xp[k] : yp[k];
    });
    return out;
}

std::vector<Array> nonzero_arrays(const NdArray& a) {
    const Shape& shape = a.shape();
    size_t nd = shape.size();
    if (nd == 0) {
        bool set = *a.data.origin() != 0.0;
        std::vector<Array> r;
        // A 0-d array answers as a one-element vector would: a single index array, holding 0 or
        // empty.
        r.push_back(set ? Array::from_vector(Shape{1}, {0.0}) : Array::uninitialized(Shape{0}));
        return r;
    }
    NonzeroScan scan(a.data);
    std::vector<Array> out;
    std::vector<double*> cols;
    for (size_t d = 0; d < nd; ++d) {
        out.push_back(Array::uninitialized(Shape{scan.total()}));
        cols.push_back(out.back().origin());
    }
    scan.visit([&](size_t i, size_t k) {
        // Peels indices off from the last axis, which varies fastest. With shape {2, 3}, position
        // 5 gives 5 % 3 = 2, then 5 / 3 = 1 and 1 % 2 = 1, so the index is (1, 2).
        for (size_t d = nd; d-- > 0;) {
            cols[d][k] = double(i % shape[d]);
            i /= shape[d];
        }
    });
    return out;
}

std::vector<std::vector<uint64_t>> array_nonzero(const NdArray& a) {
    const Shape& shape = a.shape();
    size_t nd = shape.size();
    if (nd == 0) return {*a.data.origin() != 0.0 ? std::vector<uint64_t>{0} : std::vector<uint64_t>{}};
    NonzeroScan scan(a.data);
    std::vector<std::vector<uint64_t>> out(nd);
    for (auto& positions : out) positions.resize(scan.total());  // (no prototype copied nd times)
    scan.visit([&](size_t i, size_t k) {
        for (size_t d = nd; d-- > 0;) {
            out[d][k] = i % shape[d];
            i /= shape[d];
        }
    });
    return out;
}

Array argwhere(const NdArray& a) {
    const Shape& shape = a.shape();
    size_t nd = shape.size();
    // With no axes there are no columns, so the row count alone carries the answer: {1, 0} or {0,
    // 0}.
    if (nd == 0) return Array::uninitialized(Shape{*a.data.origin() != 0.0 ? size_t(1) : size_t(0), 0});
    NonzeroScan scan(a.data);
    Array out = Array::uninitialized(Shape{scan.total(), nd});
    double* r = out.origin();
    scan.visit([&](size_t i, size_t k) {
        double* row = r + k * nd;
        for (size_t d = nd; d-- > 0;) {
            row[d] = double(i % shape[d]);
            i /= shape[d];
        }
    });
    return out;
}

Array flatnonzero(const NdArray& a) {
    NonzeroScan scan(a.data);
    Array out = Array::uninitialized(Shape{scan.total()});
    double* r = out.origin();
    scan.visit([&](size_t i, size_t k) { r[k] = double(i); });
    return out;
}

uint64_t count_nonzero(const NdArray& a) { return NonzeroScan(a.data).total(); }

Array extract(const NdArray& cond, const NdArray& a) {
    RowMajor c(cond.data), xs(a.data);
    const double *cp = c.data(), *xp = xs.data();
    auto test = [cp](size_t i) { return cp[i] != 0.0; };
    // Only the common length is scanned, so a condition running past the end of `a` selects
    // nothing there.
    Compaction scan(std::min(cond.size(), a.size()), test);
    Array out = Array::uninitialized(Shape{scan.total()});
    double* r = out.origin();
    scan.emit(test, [&](size_t i, size_t k) { r[k] = xp[i]; });
    return out;
}

Array select_by_conditions(const std::vector<const NdArray*>& conditions, const std::vector<const NdArray*>& choices,
                           double fallback) {
    // All layouts are checked before anything is allocated, because the loops below index straight
    // from each origin. The caller passes at least one condition and a choice for each.
    for (size_t j = 0; j < conditions.size(); ++j) {
        if (!conditions[j]->data.is_row_major()) throw_value_error("Non-contiguous condition array");
        if (!choices[j]->data.is_row_major()) throw_value_error("Non-contiguous choice array");
    }
    Array out = Array::filled(conditions[0]->shape(), fallback);
    size_t n = out.size();
    double* r = out.origin();
    for (size_t j = 0; j < conditions.size(); ++j) {
        const double* c = conditions[j]->data.origin();
        const double* v = choices[j]->data.origin();
        size_t m = std::min({n, conditions[j]->size(), choices[j]->size()});
        split_range(m, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k)
                if (c[k] != 0.0) r[k] = v[k];
        });
    }
    return out;
}

std::vector<Array> arange_arrays(const Shape& shape) {
    std::vector<Array> out;
    for (size_t n : shape) {
        Array a = Array::uninitialized(Shape{n});
        double* r = a.origin();
        split_range(n, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) r[k] = double(k);
        });
        out.push_back(std::move(a));
    }
    return out;
}

Array open_grid_axis(const Array& values, size_t j, size_t k) {
    // Every axis has length 1 except j, which must be below k: three values with j = 1 and k = 3
    // give {1, 3, 1}. The element count stays that of `values`, so a flat copy fills the result.
    Shape shape(k, 1);
    shape[j] = values.size();
    Array out = Array::uninitialized(shape);
    copy_view_elements(values.view(), out.origin());
    return out;
}

}  // namespace tvk
