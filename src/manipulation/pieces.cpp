#include "manipulation/pieces.h"

#include <algorithm>

#include "core/copy.h"
#include "core/lanes.h"
#include "core/sort.h"
#include "manipulation/join.h"
#include "manipulation/shape_ops.h"

namespace tvk {
namespace {

// The view restricted to indices [begin, begin + len) of axis j.
View slab(View v, size_t j, size_t begin, size_t len) {
    if (len) v.ptr += ptrdiff_t(begin) * v.strides[j];
    v.shape[j] = len;
    return v;
}

// The normalised positions of `indices` against length L as an ordered set (sorted,
// repeats removed): negative ones count from the end, any still outside [0, limit]
// becomes `outside`.
std::vector<uint64_t> position_set(const std::vector<int64_t>& indices, uint64_t L, uint64_t limit, uint64_t outside) {
    std::vector<uint64_t> s(indices.size());
    split_each(s.size(), [&](size_t i) {
        int64_t x = indices[i];
        uint64_t p = x < 0 ? uint64_t(x) + L : uint64_t(x);
        s[i] = p <= limit ? p : outside;
    });
    s.resize(sort_and_dedupe(s.data(), s.size()));
    return s;
}

// The indices in ascending order, sorted as keys whose order is that of the signed values.
std::vector<int64_t> ascending(const std::vector<int64_t>& indices) {
    std::vector<int64_t> sorted = indices;
    auto* keys = reinterpret_cast<uint64_t*>(sorted.data());
    auto flip = [keys](size_t i) { keys[i] ^= uint64_t(1) << 63; };
    split_each(sorted.size(), flip);
    sort_keys(keys, sorted.size());
    split_each(sorted.size(), flip);
    return sorted;
}

// Positions walked between two checks where each step copies `per_step` elements or more
// besides its own run.
size_t positions_per_check(size_t per_step) { return std::max<size_t>(1, SCATTERED_CHECK_EVERY / std::max<size_t>(per_step, 1)); }

// Where index i of axis j of a view with elements lies.
double* row_at(const View& v, size_t j, size_t i) { return const_cast<double*>(v.ptr + ptrdiff_t(i) * v.strides[j]); }

Shape with_length(Shape shape, size_t j, size_t len) {
    shape[j] = len;
    return shape;
}

size_t checked_add(size_t a, size_t b) {
    if (__builtin_add_overflow(a, b, &a)) throw ShapeError(ShapeKind::RangeLimited);
    return a;
}
size_t checked_mul(size_t a, size_t b) {
    if (__builtin_mul_overflow(a, b, &a)) throw ShapeError(ShapeKind::RangeLimited);
    return a;
}

// Order statistics over the slots [0, n): which slots are still free, by rank.
class FreeSlots {
    std::vector<uint64_t> tree_;  // counts of free slots, Fenwick layout (1-based)
    size_t n_, top_ = 1;

public:
    explicit FreeSlots(size_t n) : tree_(n + 1, 0), n_(n) {
        in_checked_blocks(n, [&](size_t b, size_t e) {
            for (size_t i = b + 1; i <= e; ++i) {
                tree_[i] += 1;
                size_t parent = i + (i & (~i + 1));
                if (parent <= n) tree_[parent] += tree_[i];
            }
        });
        while (top_ * 2 <= n) top_ *= 2;
    }
    // Takes the free slot of rank r (0-based) and returns it.
    size_t take(size_t r) {
        size_t pos = 0;
        for (size_t step = top_; step; step /= 2)
            if (pos + step <= n_ && tree_[pos + step] <= r) {
                pos += step;
                r -= tree_[pos];
            }
        for (size_t i = pos + 1; i <= n_; i += i & (~i + 1)) tree_[i] -= 1;
        return pos;
    }
};

// Insertion into the flat list when some index is negative: each index, in ascending
// order, is placed against the list as it is at that moment (length and shift grow),
// so a later insertion may fall inside an earlier block. The insertions are replayed
// backwards over the final slots: each takes its ranks among the slots no later
// insertion took; the free slots left receive the original elements in order.
void insert_replayed(const double* src, size_t n, const std::vector<int64_t>& sorted,
                     const std::vector<double>& values, double* out, size_t total) {
    const size_t v = values.size(), k = sorted.size();
    std::vector<uint64_t> at(k);
    split_each(k, [&](size_t j) {
        uint64_t off = uint64_t(j) * v, len = n + off;
        uint64_t p = uint64_t(sorted[j]) + off + (sorted[j] < 0 ? len : 0);
        at[j] = std::min<uint64_t>(p, len);
    });
    std::vector<char> taken(total, 0);
    FreeSlots slots(total);
    // Backwards: step r replays insertion k - 1 - r.
    in_checked_blocks(k, [&](size_t b, size_t e) {
        for (size_t r = b; r < e; ++r)
            for (size_t t = 0, j = k - 1 - r; t < v; ++t) {
                size_t slot = slots.take(at[j]);
                taken[slot] = 1;
                out[slot] = values[t];
            }
    }, positions_per_check(v));
    size_t from = 0;
    in_checked_blocks(total, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
            if (!taken[i]) out[i] = src[from++];
    });
}

}  // namespace

std::vector<uint64_t> section_cuts(uint64_t sections, uint64_t n) {
    std::vector<uint64_t> cuts;
    if (sections <= 1) return cuts;
    if (sections > n) {
        // Every length 1 .. n-1 is some floor(i * n / sections): pieces of one row each.
        for (uint64_t v = 1; v < n; ++v) cuts.push_back(v);
        return cuts;
    }
    cuts.reserve(sections - 1);
    for (uint64_t i = 1; i < sections; ++i)
        cuts.push_back(uint64_t((unsigned __int128)i * n / sections));
    return cuts;
}

std::vector<uint64_t> index_cuts(const std::vector<int64_t>& indices, uint64_t n) {
    std::vector<uint64_t> cuts;
    for (int64_t x : indices) {
        uint64_t p = x < 0 ? uint64_t(x) + n : uint64_t(x);
        if (p <= n) cuts.push_back(p);
    }
    return cuts;
}

std::vector<Array> split_at(const Array& x, const std::vector<uint64_t>& cuts, size_t j) {
    const size_t n = x.shape()[j];
    std::vector<uint64_t> bounds{0};
    for (uint64_t c : cuts)
        if (c != bounds.back()) bounds.push_back(c);
    if (bounds.back() != n) bounds.push_back(n);
    std::vector<Array> pieces;
    pieces.reserve(bounds.size() - 1);
    View v = x.view();
    const size_t row = n ? x.size() / n : 0;
    CheckedSteps steps(CHECK_EVERY);
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
        uint64_t start = std::min<uint64_t>(bounds[k], n), end = std::min<uint64_t>(bounds[k + 1], n);
        steps.step(JOIN_PART_COST + (bounds[k] < end ? row * (end - start) : 0));
        if (bounds[k] < end) pieces.push_back(copy_row_major(slab(v, j, start, end - start)));
        else pieces.push_back(Array::uninitialized(with_length(x.shape(), j, 0)));
    }
    return pieces;
}

Array delete_positions(const Array& x, const std::vector<int64_t>& indices, std::optional<int64_t> axis) {
    if (!axis) {
        const size_t L = x.size();
        if (L == 0) return Array::uninitialized(Shape{0});
        std::vector<uint64_t> s = position_set(indices, L, L - 1, L - 1);
        Array out = Array::uninitialized(Shape{L - s.size()});
        RowMajor src(x);
        double* dst = out.origin();
        size_t from = 0;
        in_checked_blocks(s.size(), [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) {
                copy_elements(dst, src.data() + from, s[k] - from);
                dst += s[k] - from;
                from = s[k] + 1;
            }
        }, positions_per_check(1));
        copy_elements(dst, src.data() + from, L - from);
        return out;
    }
    const size_t j = normalized_axis(*axis, x.ndim());
    const size_t L = x.shape()[j];
    // Nothing lies along an empty axis: there is nothing to delete.
    if (L == 0) return copy_row_major(x.view());
    std::vector<uint64_t> s = position_set(indices, L, L - 1, L - 1);
    Array out = Array::uninitialized(with_length(x.shape(), j, L - s.size()));
    if (out.size() == 0) return out;
    View src = x.view(), dst{out.origin(), out.shape(), out.strides()};
    // Each run of kept rows moves as one strided copy, for every outer index at once.
    size_t from = 0, to = 0;
    auto keep = [&](size_t end) {
        if (end > from) {
            copy_strided(slab(src, j, from, end - from), row_at(dst, j, to), out.strides());
            to += end - from;
        }
    };
    in_checked_blocks(s.size(), [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            keep(s[k]);
            from = s[k] + 1;
        }
    }, positions_per_check(out.size() / out.shape()[j]));
    keep(L);
    return out;
}

Array insert_values(const Array& x, const std::vector<int64_t>& indices, const std::vector<double>& values,
                    std::optional<int64_t> axis) {
    const size_t v = values.size();
    if (!axis) {
        const size_t n = x.size();
        RowMajor src(x);
        if (v == 0 || indices.empty()) {
            Array out = Array::uninitialized(Shape{n});
            copy_elements(out.origin(), src.data(), n);
            return out;
        }
        std::vector<int64_t> sorted = ascending(indices);
        const size_t total = checked_add(n, checked_mul(sorted.size(), v));
        Array out = Array::uninitialized(Shape{total});
        double* dst = out.origin();
        if (sorted.front() < 0) {
            insert_replayed(src.data(), n, sorted, values, dst, total);
            return out;
        }
        // Non-negative indices in ascending order: index x lands before the element that
        // had position x (the end for x >= n), whatever was inserted before it.
        size_t from = 0;
        in_checked_blocks(sorted.size(), [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) {
                size_t p = std::min<uint64_t>(uint64_t(sorted[k]), n);
                copy_elements(dst, src.data() + from, p - from);
                dst += p - from;
                from = p;
                std::copy(values.begin(), values.end(), dst);
                dst += v;
            }
        }, positions_per_check(v));
        copy_elements(dst, src.data() + from, n - from);
        return out;
    }
    const size_t j = normalized_axis(*axis, x.ndim());
    Lanes g = lanes_along(x.shape(), j);
    const size_t L = g.len;
    std::vector<uint64_t> s = position_set(indices, L, L, L);
    const size_t cross = g.outer * g.inner;
    // Refused before the result is made, whatever its size.
    if (!s.empty() && cross > 0 && v == 0) throw_value_error("cannot insert an empty sequence of values along an axis");
    const size_t M = checked_add(L, s.size());
    Array out = Array::uninitialized(with_length(x.shape(), j, M));
    if (out.size() == 0) return out;
    // One cross-section of values, cycled from `values`; every inserted row of outer
    // block o holds its o-th run of inner numbers.
    std::vector<double> block(s.empty() ? 0 : cross);
    split_each(block.size(), [&](size_t t) { block[t] = values[t % v]; });
    Shape cross_shape = with_length(x.shape(), j, 1);
    View rows{block.data(), cross_shape, row_major_strides(cross_shape)};
    View src = x.view(), dst{out.origin(), out.shape(), out.strides()};
    size_t from = 0, to = 0;
    auto keep = [&](size_t count) {
        if (count) {
            copy_strided(slab(src, j, from, count), row_at(dst, j, to), out.strides());
            from += count;
            to += count;
        }
    };
    in_checked_blocks(s.size(), [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            keep(s[k] - to);
            copy_strided(rows, row_at(dst, j, s[k]), out.strides());
            to = s[k] + 1;
        }
    }, positions_per_check(cross));
    keep(L - from);
    return out;
}

Array resize_cyclic(const Array& x, const Shape& shape) {
    size_t n = checked_size(shape), b = x.size();
    if (b == 0) {
        if (n != 0) throw ShapeError(ShapeKind::IncompatibleShape);
        return Array::uninitialized(shape);
    }
    Array out = Array::uninitialized(shape);
    if (n == 0) return out;
    double* dst = out.origin();
    size_t done = std::min(n, b);
    if (x.is_row_major()) {
        copy_elements(dst, x.origin(), done);
    } else {
        View v = x.view();
        if (done == b) {
            copy_strided(v, dst, row_major_strides(v.shape));
        } else {
            RowMajor src(x);
            copy_elements(dst, src.data(), done);
        }
    }
    // The list so far is whole cycles: copy it onto the rest, doubling.
    while (done < n) {
        size_t len = std::min(done, n - done);
        copy_elements(dst + done, dst, len);
        done += len;
    }
    return out;
}

}  // namespace tvk
