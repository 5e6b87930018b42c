/*
 * Reads and writes the elements a subscript key names, in arrays made of a data part and an
 * optional imaginary part with strides of its own. A key becomes a list of IndexItems, completed
 * by extend_index_items, or one flat mask. plan_selection checks it and works out the result shape
 * once; plan_part turns it into storage offsets for one part, and gather_part or scatter_part
 * moves the elements. Single elements, flat masks and first-axis assignments skip the plan.
 * Writing a complex value gives a real array a zeroed imaginary part, and a real value zeroes the
 * imaginary elements it covers.
 */
#include "indexing/subscript.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/compact.h"
#include "core/lanes.h"
#include "core/numbers.h"
#include "core/parallel.h"

namespace tvk {

namespace {

constexpr int64_t INT64_TOP = std::numeric_limits<int64_t>::max();

// Axis lengths beyond the signed range only come from shape arguments that no array
// can match; they are clamped so that index arithmetic cannot overflow.
int64_t signed_length(uint64_t n) { return n > uint64_t(INT64_TOP) ? INT64_TOP : int64_t(n); }

[[noreturn]] void out_of_bounds() { throw_index_error("Index out of bounds"); }

bool inside(int64_t i, uint64_t n) { return i >= 0 && uint64_t(i) < n; }

// The position on an axis of length n that index i names (counted once from the end);
// IndexError "Index out of bounds" for none.
size_t axis_position(int64_t i, uint64_t n) {
    int64_t v = from_end(i, n);
    if (!inside(v, n)) out_of_bounds();
    return size_t(v);
}

std::string could_not_broadcast(size_t from, size_t into) {
    return "could not broadcast input array of size " + std::to_string(from) + " into selection of size " +
           std::to_string(into);
}

// Copies a strided source row to a destination row (or fills it with one value).
inline void copy_row(const std::array<double*, 2>& p, size_t n, const std::array<ptrdiff_t, 2>& s) {
    // p[0] and s[0] belong to the destination, p[1] and s[1] to the source. Strides count elements
    // and may be negative, hence the signed index products below.
    double* d = p[0];
    const double* q = p[1];
    if (s[0] == 1 && s[1] == 1) {
        std::memcpy(d, q, n * sizeof(double));
        return;
    }
    for (size_t i = 0; i < n; ++i) d[ptrdiff_t(i) * s[0]] = q[ptrdiff_t(i) * s[1]];
}

// Writes src (already of `shape`) into the strided destination, element by element.
void write_view(double* dst, const Shape& shape, const Strides& dst_strides, const View& src) {
    // for_each_row takes pointers of one type, so the source loses its const here; copy_row only
    // reads through it. The View with a null pointer serves only to compute the element count.
    for_each_row<2>(shape, {&dst_strides, &src.strides}, std::array<double*, 2>{dst, const_cast<double*>(src.ptr)}, 0,
                    View{nullptr, shape, dst_strides}.size(), copy_row);
}

void fill_view(double* dst, const Shape& shape, const Strides& strides, double value) {
    size_t n = View{nullptr, shape, strides}.size();
    for_each_row<1>(shape, {&strides}, std::array<double*, 1>{dst}, 0, n,
                    [&](const std::array<double*, 1>& p, size_t len, const std::array<ptrdiff_t, 1>& s) {
                        for (size_t i = 0; i < len; ++i) p[0][ptrdiff_t(i) * s[0]] = value;
                    });
}

// Storage offset of the row-major position `flat` of an array with this shape and strides.
ptrdiff_t offset_of_flat(uint64_t flat, const Shape& shape, const Strides& strides) {
    // Peels off coordinates from the last axis backwards. With shape (2, 3), strides (1, 2) and
    // flat 4: 4 % 3 = 1 adds 2, then 1 % 2 = 1 adds 1, so the offset is 3. No axis may have length
    // 0, as each length is a divisor.
    ptrdiff_t off = 0;
    for (size_t d = shape.size(); d-- > 0;) {
        off += ptrdiff_t(flat % shape[d]) * strides[d];
        flat /= shape[d];
    }
    return off;
}

// Runs f(begin, end) over [0, n), on the pool when the work is large.
}  // namespace

// ---- keys ----------------------------------------------------------------------
size_t NormalizedSlice::count() const {
    // The distance is taken in unsigned arithmetic because the signed difference of two far apart
    // bounds could overflow. Start 0, stop 10, step 3 gives 9 / 3 + 1 = 4 elements: 0, 3, 6, 9.
    if (step > 0)
        return start < stop ? size_t((uint64_t(stop) - uint64_t(start) - 1) / uint64_t(step) + 1) : 0;
    // The step is negated as unsigned, which also works for the lowest int64, whose signed
    // negation overflows. Start 9, stop -1, step -3 gives 9 / 3 + 1 = 4 elements: 9, 6, 3, 0.
    return start > stop ? size_t((uint64_t(start) - uint64_t(stop) - 1) / (uint64_t(0) - uint64_t(step)) + 1) : 0;
}

// Resolves absent and negative bounds against an axis of length n and clamps them. The result must
// not be normalized again: with a negative step, a stop of -1 means "before position 0", whereas a
// -1 passed in means the last position. For n = 5 and step -1, absent bounds become 4 and -1 (five
// elements), but an explicit stop of -1 becomes 4 and selects nothing.
NormalizedSlice normalize_slice(std::optional<int64_t> start, std::optional<int64_t> stop,
                                std::optional<int64_t> step, uint64_t n) {
    int64_t len = signed_length(n);
    int64_t st = step.value_or(1);
    if (st == 0) throw_value_error("slice step cannot be zero");
    // A forward slice may stop one past the end and a backward one just before the start, so the
    // clamping range shifts down by one for negative steps.
    int64_t lo = st > 0 ? 0 : -1, hi = st > 0 ? len : len - 1;
    auto bound = [&](std::optional<int64_t> v, int64_t absent) {
        if (!v) return absent;
        // A negative value plus a non-negative length cannot overflow; what is still negative
        // afterwards is clamped rather than refused, unlike an integer index.
        int64_t x = *v < 0 ? *v + len : *v;
        return std::clamp(x, lo, hi);
    };
    NormalizedSlice s;
    s.step = st;
    s.start = bound(start, st > 0 ? 0 : len - 1);
    s.stop = bound(stop, st > 0 ? len : -1);
    return s;
}

IndexItem IndexItem::of_slice(NormalizedSlice s) {
    IndexItem it;
    it.kind = Kind::Slice;
    it.slice = s;
    return it;
}
IndexItem IndexItem::of_integer(int64_t i) {
    IndexItem it;
    it.kind = Kind::Integer;
    it.indices = IndexBuffer(std::vector<int64_t>{i});
    return it;
}
IndexItem IndexItem::of_list(IndexBuffer indices) {
    IndexItem it;
    it.kind = Kind::List;
    it.index_shape = Shape{indices.size()};
    it.indices = std::move(indices);
    return it;
}
IndexItem IndexItem::of_flat_mask(std::vector<uint64_t> positions) {
    IndexItem it;
    it.kind = Kind::FlatMask;
    it.positions = std::move(positions);
    return it;
}

// Turns an array of doubles into an index list for an axis of length axis_len. Nothing is range
// checked here: an entry that names no position is kept as it is and raises the error in
// plan_selection.
IndexItem index_item_from_array(const Array& a, uint64_t axis_len) {
    RowMajor rm(a);
    const double* x = rm.data();
    IndexBuffer indices(a.size());
    int64_t* out = indices.data();
    split_range(indices.size(), Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) {
            double v = x[k];
            out[k] = from_end(saturating_int64(v), axis_len);
        }
    });
    IndexItem it = IndexItem::of_list(std::move(indices));
    // Arrays of two or more axes keep their shape, which then appears in the result; a 0-d or 1-d
    // array stays a plain list whose shape is its element count.
    if (a.ndim() >= 2) {
        it.kind = IndexItem::Kind::Array;
        it.index_shape = a.shape();
    }
    return it;
}

// An array of the same shape that holds only 0 and 1 is taken as a mask, even if its numbers could
// also serve as indices. Any other value, NaN included, gives nullopt. An empty array of the right
// shape is a mask that selects nothing.
std::optional<IndexItem> whole_array_mask(const Array& a, const Shape& shape) {
    if (!(a.shape() == shape)) return std::nullopt;
    RowMajor rm(a);
    const double* x = rm.data();
    size_t n = a.size();
    std::atomic<bool> other{false};  // an element neither 0 nor 1: not a mask
    split_range(n, Cost::Cheap, [&](size_t b, size_t e) {
        bool seen = false;
        for (size_t i = b; i < e; ++i) seen |= x[i] != 0.0 && x[i] != 1.0;
        if (seen) other.store(true, std::memory_order_relaxed);
    });
    if (other) return std::nullopt;
    auto one = [&](size_t i) { return x[i] == 1.0; };
    // Two passes over the same predicate: the constructor finds how many elements match, which
    // sizes the output, and emit then hands out each match i with its place k among the matches.
    Compaction c(n, one);
    std::vector<uint64_t> positions(c.total());
    c.emit(one, [&](size_t i, size_t k) { positions[k] = i; });
    return IndexItem::of_flat_mask(std::move(positions));
}

// Adds a whole-axis slice for each axis the key leaves out. plan_selection looks only at axes that
// have an item, so a shorter list would drop the trailing axes from the result and stay at their
// position 0.
void extend_index_items(std::vector<IndexItem>& items, const Shape& shape) {
    for (size_t j = items.size(); j < shape.size(); ++j)
        items.push_back(IndexItem::of_slice(NormalizedSlice{0, signed_length(shape[j]), 1}));
}

// ---- selection ------------------------------------------------------------------
namespace {

// Where a key's elements come from: the whole-array mask, or a grid of axes. The result
// axes are the outer slices, then the block of advanced index combinations, then the
// inner slices; a selection without index lists has all its slices inner.
struct Plan {
    // Points into the item list, so the items must outlive the plan. When it is set, only
    // result_shape is filled in besides it.
    const std::vector<uint64_t>* mask = nullptr;
    Shape result_shape;
    // Positions in the item list, which are also axis numbers of the array. Integer items appear
    // in none of the three: they only move the base offset.
    std::vector<size_t> outer_keys, inner_keys, advanced_keys;
    Shape outer_shape, inner_shape, block_shape;
    size_t block_count = 1;  // index combinations; one when there is no index list
    bool has_lists = false;
};

// The offsets of one part (data or imag) along the plan.
struct PartPlan {
    ptrdiff_t base = 0;  // the integer positions and the slices' first positions
    Strides outer_strides, inner_strides, inner_out_strides;
    std::vector<ptrdiff_t> block;  // per index combination, from the index lists
};

void require_array_shape(const Shape& array_shape, const Shape& shape) {
    if (!(shape == array_shape)) throw_value_error("shape does not match the array's shape");
}

// Validates the whole key before any element is read or written, and settles the order of the
// result axes. A flat mask anywhere in the list decides the selection alone, and the other items
// are ignored.
Plan plan_selection(const Shape& array_shape, const Shape& shape, const std::vector<IndexItem>& items) {
    require_array_shape(array_shape, shape);
    Plan p;
    for (const IndexItem& it : items)
        if (it.kind == IndexItem::Kind::FlatMask) {
            p.mask = &it.positions;
            p.result_shape = Shape{it.positions.size()};
            return p;
        }
    if (items.size() > shape.size()) out_of_bounds();
    for (size_t k = 0; k < items.size(); ++k) {
        if (!items[k].advanced()) continue;
        p.has_lists = true;
        p.advanced_keys.push_back(k);
        Shape b;
        // The index lists are broadcast against each other: shapes (3, 1) and (4) make a block of
        // (3, 4) combinations.
        if (!broadcast_shapes(p.block_shape, items[k].index_shape, b)) throw_value_error("shape mismatch in advanced index");
        p.block_shape = b;
    }
    for (size_t k = 0; k < items.size(); ++k) {
        // Slices need no range check, since normalize_slice has clamped them to the axis.
        if (items[k].kind == IndexItem::Kind::Slice) continue;
        const int64_t* idx = items[k].indices.data();
        // The pieces only raise this flag, and the error is thrown after split_range has returned,
        // from the calling thread.
        std::atomic<bool> outside{false};
        split_range(items[k].indices.size(), Cost::Cheap, [&](size_t b, size_t e) {
            bool bad = false;
            for (size_t j = b; j < e; ++j) bad |= !inside(idx[j], shape[k]);
            if (bad) outside.store(true, std::memory_order_relaxed);
        });
        if (outside.load()) out_of_bounds();
    }
    // Advanced positions (integers count once there are index lists): the block takes the
    // place of the first of them when they are consecutive, and goes first otherwise.
    size_t first = items.size(), last = 0, count = 0;
    if (p.has_lists)
        for (size_t k = 0; k < items.size(); ++k)
            if (items[k].kind != IndexItem::Kind::Slice) {
                first = std::min(first, k);
                last = k;
                ++count;
            }
    // For a key of slice, list, list, slice, first = 1, last = 2 and count = 2, so the block stays
    // in place, with key 0 outer and key 3 inner. For list, slice, list, the span 0 to 2 is 3 long
    // but count is 2, so the block goes first and the slice becomes inner.
    bool block_in_place = count > 0 && last - first + 1 == count;
    for (size_t k = 0; k < items.size(); ++k) {
        if (items[k].kind != IndexItem::Kind::Slice) continue;
        bool outer = block_in_place && k < first;
        (outer ? p.outer_keys : p.inner_keys).push_back(k);
        (outer ? p.outer_shape : p.inner_shape).push_back(items[k].slice.count());
    }
    p.block_count = checked_size(p.block_shape);
    for (size_t d : p.outer_shape) p.result_shape.push_back(d);
    if (p.has_lists)
        for (size_t d : p.block_shape) p.result_shape.push_back(d);
    for (size_t d : p.inner_shape) p.result_shape.push_back(d);
    // Called only for its check on the total; the product itself is not needed here.
    checked_size(p.result_shape);
    return p;
}

ptrdiff_t plan_part_base(const std::vector<IndexItem>& items, const Strides& st) {
    ptrdiff_t base = 0;
    for (size_t k = 0; k < items.size(); ++k) {
        const IndexItem& it = items[k];
        if (it.kind == IndexItem::Kind::Slice) {
            // An empty slice can start at the axis length, one past the last element, so its start
            // must not enter the base offset.
            if (it.slice.count()) base += ptrdiff_t(it.slice.start) * st[k];
        } else if (it.kind == IndexItem::Kind::Integer) {
            base += ptrdiff_t(it.indices[0]) * st[k];
        }
    }
    return base;
}

// Translates the plan into storage offsets for one set of strides. The block table holds one
// offset per index combination, with the integers and slice starts kept apart in base.
PartPlan plan_part(const Plan& p, const std::vector<IndexItem>& items, const Strides& st) {
    PartPlan pp;
    pp.base = plan_part_base(items, st);
    for (size_t k : p.outer_keys) pp.outer_strides.push_back(items[k].slice.stride_on(st[k]));
    for (size_t k : p.inner_keys) pp.inner_strides.push_back(items[k].slice.stride_on(st[k]));
    pp.inner_out_strides = row_major_strides(p.inner_shape);
    if (!p.has_lists) {
        // A single zero entry lets unit_offset read the table without a special case, as
        // block_count is 1 here.
        pp.block = {0};
        return pp;
    }
    // Each index combination: its position in the broadcast block shape picks, from every
    // index list, the entry at the matching (broadcast) position.
    size_t m = p.block_shape.size();
    struct Source {
        const int64_t* indices;
        SmallVec<size_t> shape;
        Strides strides;
        ptrdiff_t axis_stride;
    };
    std::vector<Source> sources;
    for (size_t k : p.advanced_keys)
        sources.push_back({items[k].indices.data(), items[k].index_shape, row_major_strides(items[k].index_shape), st[k]});
    pp.block.resize(p.block_count);
    split_range(p.block_count, Cost::Cheap, [&](size_t b, size_t e) {
        // Each piece starts in the middle of the block, so it first works out the coordinates of
        // combination b. In a block of (2, 3), b = 4 gives idx[1] = 1 and idx[0] = 1; from there
        // on the coordinates are simply counted up.
        SmallVec<size_t> idx(m, 0);
        size_t rest = b;
        for (size_t d = m; d-- > 0;) {
            idx[d] = rest % p.block_shape[d];
            rest /= p.block_shape[d];
        }
        for (size_t q = b; q < e; ++q) {
            ptrdiff_t off = 0;
            for (const Source& s : sources) {
                size_t n = s.shape.size(), at = 0;
                for (size_t j = 0; j < n; ++j)
                    if (s.shape[j] != 1) at += idx[m - n + j] * size_t(s.strides[j]);
                off += ptrdiff_t(s.indices[at]) * s.axis_stride;
            }
            pp.block[q] = off;
            for (size_t d = m; d-- > 0;) {  // next combination, last axis fastest
                if (++idx[d] < p.block_shape[d]) break;
                idx[d] = 0;
            }
        }
    });
    return pp;
}

// Offset of selection unit u (one outer position and one index combination).
ptrdiff_t unit_offset(const Plan& p, const PartPlan& pp, size_t u) {
    // The index combination varies fastest: with block_count 3, unit 4 is outer position 1 and
    // combination 1. Both block_count and the outer lengths are divisors, so callers return early
    // when the selection is empty.
    size_t o = u / p.block_count;
    ptrdiff_t off = pp.base + pp.block[u % p.block_count];
    for (size_t d = p.outer_shape.size(); d-- > 0;) {
        off += ptrdiff_t(o % p.outer_shape[d]) * pp.outer_strides[d];
        o /= p.outer_shape[d];
    }
    return off;
}

// Copies the selected elements of one part into a new row-major array. Simple keys take direct
// loops; the general case treats the result as units of `run` elements, each a walk over the inner
// slices from its own offset.
Array gather_part(const Array& part, const Plan& p, const std::vector<IndexItem>& items) {
    Array out = Array::uninitialized(p.result_shape);
    size_t total = out.size();
    double* r = out.origin();
    // Mask positions are row-major positions, not storage offsets, so the part is read through
    // RowMajor whatever its strides.
    if (p.mask) {
        RowMajor rm(part);
        const double* src = rm.data();
        const std::vector<uint64_t>& pos = *p.mask;
        split_range(total, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) r[k] = src[pos[k]];
        });
        return out;
    }
    // Past this point no length is zero, which the divisions by run and in unit_offset rely on.
    if (total == 0) return out;
    const double* src = part.origin();
    if (p.outer_shape.empty() && p.inner_shape.empty() && p.advanced_keys.size() == 1) {
        // One index list alone: its entries are the positions, no combination table needed.
        size_t k = p.advanced_keys[0];
        ptrdiff_t stride = part.strides()[k];
        const int64_t* idx = items[k].indices.data();
        // The base carries the integer items that may stand beside the list, so a key of one list
        // and some integers takes this path too.
        const double* s = src + plan_part_base(items, part.strides());
        split_range(total, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t q = b; q < e; ++q) r[q] = s[ptrdiff_t(idx[q]) * stride];
        });
        return out;
    }
    PartPlan pp = plan_part(p, items, part.strides());
    if (p.outer_shape.empty() && p.inner_shape.empty()) {  // one element per index combination
        const ptrdiff_t* blk = pp.block.data();
        const double* s = src + pp.base;
        split_range(total, Cost::Cheap, [&](size_t b, size_t e) {
            for (size_t k = b; k < e; ++k) r[k] = s[blk[k]];
        });
        return out;
    }
    size_t run = p.inner_shape.empty() ? 1 : checked_size(p.inner_shape);
    split_range(total, Cost::Cheap, [&](size_t b, size_t e) {
        size_t pos = b;
        while (pos < e) {
            // A piece may begin and end inside a unit. With run = 4 and the range 6 to 13, the
            // loop copies elements 2 to 4 of unit 1, all of unit 2, then only the first element of
            // unit 3.
            size_t u = pos / run, w = pos % run, stop = std::min(run, w + (e - pos));
            const double* from = src + unit_offset(p, pp, u);
            double* to = r + u * run;
            if (p.inner_shape.empty()) {
                *to = *from;
            } else {
                for_each_row<2>(p.inner_shape, {&pp.inner_out_strides, &pp.inner_strides},
                                std::array<double*, 2>{to, const_cast<double*>(from)}, w, stop, copy_row);
            }
            pos += stop - w;
        }
    });
    return out;
}

// Writes values (or the one value) to the selected elements of a part, in selection order.
void scatter_part(Array& part, const Plan& p, const PartPlan& pp, const std::vector<IndexItem>&,
                  const double* values, bool one) {
    // With `one` set, values holds a single element that goes everywhere; otherwise it holds the
    // values row-major in selection order. The PartPlan is not read for a mask, nor for an empty
    // selection.
    double* dst = part.origin();
    if (p.mask) {
        const std::vector<uint64_t>& pos = *p.mask;
        bool row_major = part.is_row_major();
        for (size_t k = 0; k < pos.size(); ++k) {
            ptrdiff_t off = row_major ? ptrdiff_t(pos[k]) : offset_of_flat(pos[k], part.shape(), part.strides());
            dst[off] = one ? values[0] : values[k];
        }
        return;
    }
    size_t total = checked_size(p.result_shape);
    if (total == 0) return;
    size_t run = p.inner_shape.empty() ? 1 : checked_size(p.inner_shape);
    size_t units = total / run;
    // Units are written one after another, so when an index list names a position twice the later
    // value stays: indices 2, 2 with values 5, 7 leave 7.
    for (size_t u = 0; u < units; ++u) {
        double* to = dst + unit_offset(p, pp, u);
        if (p.inner_shape.empty()) {
            *to = one ? values[0] : values[u];
        } else if (one) {
            fill_view(to, p.inner_shape, pp.inner_strides, values[0]);
        } else {
            write_view(to, p.inner_shape, pp.inner_strides,
                       View{values + u * run, p.inner_shape, pp.inner_out_strides});
        }
    }
}

}  // namespace

// One plan serves both parts, which gives them the same shape; each is gathered with its own
// strides.
NdArray select_items(const NdArray& a, const Shape& shape, const std::vector<IndexItem>& items) {
    Plan p = plan_selection(a.shape(), shape, items);
    NdArray r(gather_part(a.data, p, items));
    if (a.imag) r.imag = gather_part(*a.imag, p, items);
    return r;
}

// Only element counts are compared, not shapes: the value must have one element or exactly as many
// as are selected. A single value with an empty selection is accepted and writes no element.
void assign_items(NdArray& a, const Shape& shape, const std::vector<IndexItem>& items, const NdArray& value) {
    Plan p = plan_selection(a.shape(), shape, items);
    size_t selected = p.mask ? p.mask->size() : checked_size(p.result_shape);
    size_t given = value.size();
    if (given != 1 && given != selected) throw_value_error(could_not_broadcast(given, selected));
    bool one = given == 1;
    RowMajor re(value.data);
    std::optional<RowMajor> im;
    if (value.imag) im.emplace(*value.imag);
    // Everything that can fail (plans, the new imaginary part) is made before the first write.
    std::optional<Array> promoted;
    if (value.imag && !a.imag) promoted = Array::zeros(a.shape());
    PartPlan data_plan, imag_plan;
    if (!p.mask && selected) {
        data_plan = plan_part(p, items, a.data.strides());
        // The promoted part is not yet attached to the array, so its strides have to be taken from
        // the local copy.
        const Array* imag = promoted ? &*promoted : a.imag ? &*a.imag : nullptr;
        if (imag) imag_plan = plan_part(p, items, imag->strides());
    }
    if (promoted) a.imag = std::move(*promoted);
    scatter_part(a.data, p, data_plan, items, re.data(), one);
    if (a.imag) {
        // A real value assigned to a complex array clears the imaginary part of the selected
        // elements; the others keep theirs.
        const double zero = 0.0;
        if (im) scatter_part(*a.imag, p, imag_plan, items, im->data(), one);
        else scatter_part(*a.imag, p, imag_plan, items, &zero, true);
    }
}

namespace {
// Where the element of a key of one integer per axis lies in each part, and its row-major
// position; every check first.
struct ElementAt {
    ptrdiff_t data = 0, imag = 0;
    size_t flat = 0;
};
// Reads one index per axis, so `indices` must hold shape.size() entries. A 0-d array needs none,
// and its single element lies at offset 0.
ElementAt locate_element(const NdArray& a, const Shape& shape, const int64_t* indices) {
    require_array_shape(a.shape(), shape);
    ElementAt at;
    for (size_t k = 0; k < shape.size(); ++k) {
        size_t v = axis_position(indices[k], shape[k]);
        at.data += ptrdiff_t(v) * a.data.strides()[k];
        if (a.imag) at.imag += ptrdiff_t(v) * a.imag->strides()[k];
        // Builds the row-major position axis by axis: in shape (2, 3), indices (1, 2) give 1, then
        // 1 * 3 + 2 = 5.
        at.flat = at.flat * shape[k] + v;
    }
    return at;
}
}  // namespace

ElementValue element(const NdArray& a, const Shape& shape, const int64_t* indices) {
    ElementAt at = locate_element(a, shape, indices);
    ElementValue v{a.data.origin()[at.data], std::nullopt};
    if (a.imag) v.im = a.imag->origin()[at.imag];
    return v;
}

void assign_element(NdArray& a, const Shape& shape, const int64_t* indices, const ElementValue& value) {
    ElementAt at = locate_element(a, shape, indices);
    if (value.im && !a.imag) {  // made before the first write, row-major
        a.imag = Array::zeros(a.shape());
        // locate_element had no imaginary strides to work with, so its offset is still 0. The new
        // part is row-major, which makes the flat position the right offset.
        at.imag = ptrdiff_t(at.flat);
    }
    a.data.origin()[at.data] = value.re;
    if (a.imag) a.imag->origin()[at.imag] = value.im.value_or(0.0);
}

// Reads the real part only. Fewer indices than axes are allowed, and the axes left out stay at
// position 0: in shape (2, 3), the single index 1 reads element (1, 0).
double element_at(const NdArray& a, const std::vector<int64_t>& indices) {
    const Shape& shape = a.shape();
    const Strides& st = a.data.strides();
    if (indices.size() > shape.size()) out_of_bounds();
    ptrdiff_t off = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
        off += ptrdiff_t(axis_position(indices[k], shape[k])) * st[k];
    }
    if (a.size() == 0) out_of_bounds();  // a trailing axis of length 0 holds nothing to read
    return a.data.origin()[off];
}

// Each nonzero mask element selects a run of `block` consecutive elements, and the runs are joined
// into a flat real result. A NaN in the mask counts as selected, since it differs from 0.
Array masked_select(const NdArray& a, const NdArray& mask, uint64_t block) {
    RowMajor av(a.data), mv(mask.data);
    const double* x = av.data();
    const double* m = mv.data();
    size_t n = a.size(), count = mask.size();
    auto selects = [&](size_t i) { return m[i] != 0.0; };
    if (block == 1) {
        // For single elements, whichever of mask and array is longer is cut to the other's length;
        // longer runs raise an error past the end instead.
        size_t limit = std::min(n, count);
        Compaction c(limit, selects);
        Array out = Array::uninitialized(Shape{c.total()});
        double* r = out.origin();
        c.emit(selects, [&](size_t i, size_t k) { r[k] = x[i]; });
        return out;
    }
    if (block == 0) return Array::uninitialized(Shape{0});  // every run is empty
    Compaction c(count, selects);
    std::vector<size_t> rows(c.total());
    c.emit(selects, [&](size_t i, size_t k) { rows[k] = i; });
    // The rows come out in ascending order, so checking the last one covers them all. Only whole
    // runs count: with n = 10 and block = 4, rows 0 and 1 exist, and selecting row 2 fails
    // although elements 8 and 9 are there.
    if (!rows.empty() && rows.back() >= n / block) out_of_bounds();  // a run past the end
    Array out = Array::uninitialized(Shape{checked_size(Shape{rows.size(), size_t(block)})});
    double* r = out.origin();
    split_range(rows.size(), Cost::Cheap, [&](size_t b, size_t e) {
        for (size_t k = b; k < e; ++k) std::memcpy(r + k * block, x + rows[k] * block, block * sizeof(double));
    });
    return out;
}

// ---- the class's first-axis access ------------------------------------------------
size_t first_axis_position(const NdArray& a, int64_t i) { return axis_position(i, a.shape()[0]); }

// The integer item removes the first axis from the result. A 0-d array ends in the bounds error,
// because the key then has more items than the array has axes.
NdArray first_axis_row(const NdArray& a, size_t i) {
    std::vector<IndexItem> items;
    items.push_back(IndexItem::of_integer(int64_t(i)));
    extend_index_items(items, a.shape());
    return select_items(a, a.shape(), items);
}

namespace {
template <class Selects>
NdArray select_flat_by(const NdArray& a, size_t mask_len, Selects selects) {
    // The predicate is called only below this limit, so it never reads past the end of the mask;
    // array elements beyond the mask are not selected.
    size_t limit = std::min(a.size(), mask_len);
    Compaction c(limit, selects);
    auto part = [&](const Array& x) {
        RowMajor rm(x);
        const double* src = rm.data();
        Array out = Array::uninitialized(Shape{c.total()});
        double* r = out.origin();
        c.emit(selects, [&](size_t i, size_t k) { r[k] = src[i]; });
        return out;
    };
    NdArray r(part(a.data));
    if (a.imag) r.imag = part(*a.imag);
    return r;
}
}  // namespace

NdArray select_flat(const NdArray& a, const std::vector<uint8_t>& mask) {
    const uint8_t* m = mask.data();
    return select_flat_by(a, mask.size(), [m](size_t i) { return m[i] != 0; });
}

NdArray select_flat(const NdArray& a, const Array& mask) {
    RowMajor rm(mask);
    const double* m = rm.data();
    return select_flat_by(a, mask.size(), [m](size_t i) { return m[i] != 0.0; });
}

namespace {
void refuse_scalar_slicing(const NdArray& a) {
    if (a.ndim() == 0) throw_index_error("Scalar array does not support slicing");
}
}  // namespace

// The slice must already be normalized against the length of the first axis, because its bounds
// are used without a further check.
NdArray first_axis_slice(const NdArray& a, const NormalizedSlice& s) {
    refuse_scalar_slicing(a);
    std::vector<IndexItem> items;
    items.push_back(IndexItem::of_slice(s));
    extend_index_items(items, a.shape());
    return select_items(a, a.shape(), items);
}

void assign_first_axis_row(NdArray& a, int64_t i, const NdArray& value) {
    if (a.ndim() == 0) throw_index_error("Scalar array does not support item assignment");
    size_t p = first_axis_position(a, i);
    // The division is sound because first_axis_position has already refused every index on an axis
    // of length 0.
    size_t row = a.size() / a.shape()[0];
    size_t given = value.size();
    if (given != row && given != 1) throw_value_error(could_not_broadcast(given, row));
    // The row is addressed as the storage range from p * row to p * row + row, which holds only
    // when both parts are row-major.
    if (!a.data.is_row_major() || (a.imag && !a.imag->is_row_major())) throw_value_error("Non-contiguous array");
    RowMajor re(value.data);
    std::optional<RowMajor> im;
    if (value.imag) im.emplace(*value.imag);
    // Comes before the empty-row return, so a complex value makes the array complex even when
    // there is nothing to write.
    if (value.imag && !a.imag) a.imag = Array::zeros(a.shape());
    if (row == 0) return;  // an empty row: nothing to write
    auto put = [&](Array& part, const double* v) {
        double* dst = part.origin() + p * row;
        if (given == 1) std::fill_n(dst, row, v[0]);
        else std::memcpy(dst, v, row * sizeof(double));
    };
    put(a.data, re.data());
    if (a.imag) {
        if (im) put(*a.imag, im->data());
        else std::fill_n(a.imag->origin() + p * row, row, 0.0);
    }
}

void assign_first_axis_slice(NdArray& a, const NormalizedSlice& s, const NdArray& value) {
    refuse_scalar_slicing(a);
    size_t count = s.count();
    Shape target = a.shape();
    target[0] = count;
    const Shape& vs = value.shape();
    bool fits = vs.size() <= target.size();
    for (size_t i = 0; fits && i < vs.size(); ++i) {
        // Shapes are aligned at their last axes: for a target of (2, 3, 4), a value of (3, 1) is
        // checked against 3 and 4 and fits. This is stricter than assign_items, which compares
        // counts alone.
        size_t t = target[target.size() - vs.size() + i];
        fits = vs[i] == t || vs[i] == 1;
    }
    if (!fits) throw_value_error("Cannot broadcast value to slice shape");
    if (value.imag && !a.imag) a.imag = Array::zeros(a.shape());
    auto put = [&](Array& part, const Array* v) {
        Strides st = part.strides();
        // An empty slice may start one past the end, so the pointer stays at the origin when
        // nothing is selected.
        ptrdiff_t first = count ? ptrdiff_t(s.start) * st[0] : 0;
        st[0] = s.stride_on(st[0]);
        if (v) write_view(part.origin() + first, target, st, v->view().broadcast_to(target));
        else fill_view(part.origin() + first, target, st, 0.0);
    };
    put(a.data, &value.data);
    // A null value stands for a real one, and fills the imaginary part of the slice with zeros.
    if (a.imag) put(*a.imag, value.imag ? &*value.imag : nullptr);
}

}  // namespace tvk
