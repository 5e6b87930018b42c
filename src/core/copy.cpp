#include "core/copy.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/parallel.h"

namespace tvk {
namespace {

constexpr size_t TILE = 32;

size_t magnitude(ptrdiff_t s) { return size_t(s < 0 ? -s : s); }

// The axis longer than 1 with the smallest |stride|, or -1.
int fastest_axis(const Shape& shape, const Strides& strides) {
    int best = -1;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] > 1 && (best < 0 || magnitude(strides[i]) < magnitude(strides[best]))) best = int(i);
    return best;
}

void copy_lockstep(const View& src, double* dst, const Strides& ds) {
    size_t n = src.size();
    auto* from = const_cast<double*>(src.ptr);  // read only
    split_range(n, Cost::Cheap, [&](size_t b, size_t e) {
        for_each_row<2>(src.shape, {&ds, &src.strides}, std::array<double*, 2>{dst, from}, b, e,
                        [](const std::array<double*, 2>& p, size_t len, const std::array<ptrdiff_t, 2>& s) {
                            if (s[0] == 1 && s[1] == 1) {
                                std::memcpy(p[0], p[1], len * sizeof(double));
                            } else if (s[0] == 1 && s[1] == -1) {  // a reversal
                                double* d = p[0];
                                const double* q = p[1] - (len - 1);
                                for (size_t i = 0; i < len; ++i) d[i] = q[len - 1 - i];
                            } else {
                                for (size_t i = 0; i < len; ++i) p[0][ptrdiff_t(i) * s[0]] = p[1][ptrdiff_t(i) * s[1]];
                            }
                        });
    });
}

// Destination fastest along axis a, source fastest along axis b (a != b): every other
// axis is walked index by index and the (a, b) plane in TILE x TILE squares.
void copy_tiled(const View& src, double* dst, const Strides& ds, size_t a, size_t b) {
    const Shape& shape = src.shape;
    SmallVec<size_t> rest;
    size_t outer = 1;
    for (size_t i = 0; i < shape.size(); ++i)
        if (i != a && i != b) {
            rest.push_back(i);
            outer *= shape[i];
        }
    const size_t ta = (shape[a] + TILE - 1) / TILE, tb = (shape[b] + TILE - 1) / TILE;
    const size_t units = outer * ta * tb;
    const ptrdiff_t da = ds[a], db = ds[b], sa = src.strides[a], sb = src.strides[b];
    split_lanes(units, TILE * TILE, Cost::Cheap, [&](size_t begin, size_t end) {
        for (size_t u = begin; u < end; ++u) {
            size_t o = u / (ta * tb), t = u % (ta * tb);
            // Consecutive units run along the destination's fast axis, so that a piece
            // of work writes whole stretches of the destination.
            size_t a0 = (t % ta) * TILE, b0 = (t / ta) * TILE;
            ptrdiff_t doff = 0, soff = 0;
            for (size_t r = rest.size(); r-- > 0;) {
                size_t ax = rest[r], idx = o % shape[ax];
                o /= shape[ax];
                doff += ptrdiff_t(idx) * ds[ax];
                soff += ptrdiff_t(idx) * src.strides[ax];
            }
            size_t na = std::min(TILE, shape[a] - a0), nb = std::min(TILE, shape[b] - b0);
            double* d = dst + doff + ptrdiff_t(a0) * da + ptrdiff_t(b0) * db;
            const double* s = src.ptr + soff + ptrdiff_t(a0) * sa + ptrdiff_t(b0) * sb;
            if (da == 1 && sb == 1) {  // the usual case: both sides contiguous along their own axis
                for (size_t j = 0; j < nb; ++j) {
                    double* dr = d + ptrdiff_t(j) * db;
                    const double* sr = s + j;
                    for (size_t i = 0; i < na; ++i) dr[i] = sr[ptrdiff_t(i) * sa];
                }
            } else {
                for (size_t j = 0; j < nb; ++j) {
                    double* dr = d + ptrdiff_t(j) * db;
                    const double* sr = s + ptrdiff_t(j) * sb;
                    for (size_t i = 0; i < na; ++i) dr[ptrdiff_t(i) * da] = sr[ptrdiff_t(i) * sa];
                }
            }
        }
    });
}

// Strides that lay the axes out in the storage order of `like`: the axis with the
// smallest |stride| varies fastest; ties keep the later axis faster.
Strides strides_in_order_of(const Shape& shape, const Strides& like) {
    size_t nd = shape.size();
    SmallVec<size_t> order(nd);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (magnitude(like[a]) != magnitude(like[b])) return magnitude(like[a]) < magnitude(like[b]);
        return a > b;
    });
    Strides s(nd, 0);
    size_t step = 1;
    for (size_t i : order) {
        s[i] = ptrdiff_t(step);
        step *= std::max<size_t>(shape[i], 1);
    }
    return s;
}

}  // namespace

void copy_strided(const View& src, double* dst, const Strides& dst_strides) {
    if (src.size() == 0) return;
    int a = fastest_axis(src.shape, dst_strides), b = fastest_axis(src.shape, src.strides);
    // Tiles pay off once both sides would otherwise stride across whole cache lines.
    if (a >= 0 && b >= 0 && a != b && src.shape[a] >= 8 && src.shape[b] >= 8 && magnitude(dst_strides[b]) > 8 &&
        magnitude(src.strides[a]) > 8)
        copy_tiled(src, dst, dst_strides, size_t(a), size_t(b));
    else
        copy_lockstep(src, dst, dst_strides);
}

Array copy_row_major(const View& src) {
    Array out = Array::uninitialized(src.shape);
    copy_strided(src, out.origin(), out.strides());
    return out;
}

Array copy_in_order_of(const View& src, const Strides& like) {
    size_t n = checked_size(src.shape);
    Array out(Storage::uninitialized(n), src.shape, strides_in_order_of(src.shape, like), 0);
    copy_strided(src, out.origin(), out.strides());
    return out;
}

}  // namespace tvk
