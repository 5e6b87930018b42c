#include "setops/setops.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/compact.h"
#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/parallel.h"
#include "core/sort.h"
#include "core/unary.h"

namespace tvk {
namespace {

// Test sets up to this size are scanned; larger ones are looked up in a hash table.
constexpr size_t ISIN_LINEAR_SCAN_MAX = 16;

// A 1-D result written element by element into storage sized for the most it can
// hold (fresh pages are the main cost here, so no growing and no copying), trimmed to
// a copy of its own when it ends up much shorter.
class Column {
    Storage storage_;
    double* p_;
    size_t n_ = 0;

public:
    explicit Column(size_t capacity) : storage_(Storage::uninitialized(std::max<size_t>(capacity, 1))) {
        p_ = storage_.data();
    }
    void push(double x) { p_[n_++] = x; }
    // The first n places, written through data(), are the result.
    void keep_first(size_t n) { n_ = n; }
    double& back() { return p_[n_ - 1]; }
    double* data() { return p_; }
    size_t size() const { return n_; }
    Array finish() && {
        if (2 * n_ >= storage_.size()) return Array(std::move(storage_), Shape{n_}, Strides{1}, 0);
        Array out = Array::uninitialized(Shape{n_});
        copy_elements(out.origin(), p_, n_);
        return out;
    }
};

// order[0 .. n) sorted stably by `less`, a strict weak order whose comparisons cost about
// `work` / n units each: pieces sorted side by side on the pool, then runs merged in
// pairs, a round at a time, each merge in checked blocks of steps. A stable sort by a
// strict weak order has one result, so the pieces do not change it.
template <class Less>
void stable_sort_in_pieces(size_t* order, size_t n, size_t work, Less less) {
    const size_t pieces = goes_parallel(work, Cost::Cheap) ? std::clamp<size_t>(n / 4096, 1, PIECES_MOST) : 1;
    const size_t size = (n + pieces - 1) / std::max<size_t>(pieces, 1);
    if (pieces <= 1) return std::stable_sort(order, order + n, less);
    parallel_each(pieces, [&](size_t i) {
        std::stable_sort(order + std::min(n, i * size), order + std::min(n, (i + 1) * size), less);
    });
    ScratchBuffer<size_t> other;
    size_t *from = order, *to = other.get(n);
    for (size_t run = size; run < n; run *= 2) {
        parallel_each((n + 2 * run - 1) / (2 * run), [&](size_t pair) {
            size_t a = pair * 2 * run, mid = std::min(n, a + run), end = std::min(n, a + 2 * run);
            size_t i = a, j = mid, w = a;
            // Each step writes one element; ties take the left run's first.
            in_checked_blocks(end - a, [&](size_t b, size_t e) {
                for (size_t step = b; step < e; ++step)
                    to[w++] = j == end || (i < mid && !less(from[j], from[i])) ? from[i++] : from[j++];
            }, SCATTERED_CHECK_EVERY);
        });
        std::swap(from, to);
    }
    if (from != order) split_each(n, [&](size_t i) { order[i] = from[i]; });
}

}  // namespace

Array sorted_unique_total(const std::vector<const Array*>& parts) {
    size_t n = 0;
    for (const Array* a : parts) n += a->size();
    Column out(n);  // first the values, read in logical order; then the result
    for (size_t at = 0; const Array* a : parts) {
        copy_logical(*a, out.data() + at);
        at += a->size();
    }
    ScratchBuffer<uint64_t> buf;
    uint64_t* k = buf.get(n);
    const double* values = out.data();
    split_each(n, [&](size_t i) { k[i] = total_key(values[i] == 0.0 ? 0.0 : values[i]); });
    sort_keys(k, n);
    in_checked_blocks(n, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
            double x = from_total_key(k[i]);
            if (out.size() == 0 || !same_value(x, out.back())) out.push(x);
        }
    });
    return std::move(out).finish();
}

Array unique_bits(const Array& a) {
    const size_t n = a.size();
    Column out(n);  // first the values, then the result
    copy_logical(a, out.data());
    ScratchBuffer<uint64_t> buf;
    uint64_t* k = buf.get(n);
    const double* values = out.data();
    split_each(n, [&](size_t i) { k[i] = std::bit_cast<uint64_t>(values[i]); });
    const size_t m = sort_and_dedupe(k, n);
    double* o = out.data();
    split_each(m, [&](size_t i) { o[i] = std::bit_cast<double>(k[i]); });
    out.keep_first(m);
    return std::move(out).finish();
}

UniqueFull unique_full(const Array& a, bool want_inverse) {
    const size_t n = a.size();
    Array values = Array::uninitialized(Shape{n});
    const double* v = values.origin();
    copy_logical(a, values.origin());
    // Stable ascending by <, -0.0 tied with 0.0, every NaN after every number.
    SortScratch scratch;
    SortScratch::Pair* p = scratch.pairs.get(n);
    split_each(n, [&](size_t i) { p[i] = {value_key(v[i]), i}; });
    sort_pairs(p, n, scratch);

    Column vals(n), first(n), counts(n);
    Array inv = Array::uninitialized(Shape{want_inverse ? n : 0});
    double* out = inv.origin();
    in_checked_blocks(n, [&](size_t b, size_t e) {
        for (size_t t = b; t < e; ++t) {
            const size_t i = p[t].pos;
            const double x = v[i];
            // Equal infinities are one value (their difference is NaN); a NaN joins nothing.
            if (t == 0 || !((x == vals.back()) | (std::fabs(x - vals.back()) < 1e-15))) {
                vals.push(x);
                first.push(double(i));
                counts.push(0.0);
            }
            counts.back() += 1.0;
            // An element maps to its own group: the first group value within 1e-15 of it
            // (every earlier one lies at least 1e-15 below it), an infinity to its group
            // of equal infinities and a NaN to the group it opened.
            if (want_inverse) out[i] = double(vals.size() - 1);
        }
    }, SCATTERED_CHECK_EVERY);
    UniqueFull r;
    r.values = std::move(vals).finish();
    r.first = std::move(first).finish();
    r.counts = std::move(counts).finish();
    r.inverse = std::move(inv);
    return r;
}

UniqueFull unique_all(const Array& a) {
    const size_t n = a.size();
    // Sorted by total order with zeros as +0.0; the walk keeps what sorted_unique_total
    // keeps (runs of == values, runs of NaNs) and maps every element to its run's entry,
    // so a NaN joins the NaN kept for its sign, or the only NaN kept.
    SortScratch scratch;
    SortScratch::Pair* p = scratch.pairs.get(n);
    {
        Array values = Array::uninitialized(Shape{n});
        const double* v = values.origin();
        copy_logical(a, values.origin());
        split_each(n, [&](size_t i) { p[i] = {total_key(v[i] == 0.0 ? 0.0 : v[i]), i}; });
    }
    sort_pairs(p, n, scratch);
    Column vals(n), first(n), counts(n);
    Array inv = Array::uninitialized(Shape{n});
    double* out = inv.origin();
    in_checked_blocks(n, [&](size_t b, size_t e) {
        for (size_t t = b; t < e; ++t) {
            const size_t i = p[t].pos;
            const double x = from_total_key(p[t].key);
            if (t == 0 || !same_value(x, vals.back())) {
                vals.push(x);
                first.push(double(i));
                counts.push(0.0);
            }
            counts.back() += 1.0;
            first.back() = std::min(first.back(), double(i));
            out[i] = double(vals.size() - 1);
        }
    }, SCATTERED_CHECK_EVERY);
    UniqueFull r;
    r.values = std::move(vals).finish();
    r.first = std::move(first).finish();
    r.inverse = std::move(inv);
    r.counts = std::move(counts).finish();
    return r;
}

namespace {

// The sorted sets of a and b walked together by total order; an element only in a, in
// both (taken from a) or only in b is kept as the set operation says.
struct Keep {
    bool only_a, both, only_b;
};
Array merge_sets(const Array& a, const Array& b, Keep keep) {
    Array sa = sorted_unique_total({&a}), sb = sorted_unique_total({&b});
    const double *A = sa.origin(), *B = sb.origin();
    size_t na = sa.size(), nb = sb.size(), j = 0, k = 0;
    Column out(na + nb);
    // Each step takes one element or two: blocks of steps, a check between them.
    in_checked_blocks(na + nb, [&](size_t b, size_t e) {
        for (size_t step = b; step < e && j < na && k < nb; ++step) {
            uint64_t x = total_key(A[j]), y = total_key(B[k]);
            if (x == y) {
                if (keep.both) out.push(A[j]);
                ++j, ++k;
            } else if (x < y) {
                if (keep.only_a) out.push(A[j]);
                ++j;
            } else {
                if (keep.only_b) out.push(B[k]);
                ++k;
            }
        }
    });
    auto rest = [&](const double* from, size_t n) {
        in_checked_blocks(n, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) out.push(from[i]);
        });
    };
    if (keep.only_a) rest(A + j, na - j);
    if (keep.only_b) rest(B + k, nb - k);
    return std::move(out).finish();
}

}  // namespace

Array union1d(const Array& a, const Array& b) { return sorted_unique_total({&a, &b}); }
Array intersect1d(const Array& a, const Array& b) { return merge_sets(a, b, {false, true, false}); }
Array setdiff1d(const Array& a, const Array& b) { return merge_sets(a, b, {true, false, false}); }
Array setxor1d(const Array& a, const Array& b) { return merge_sets(a, b, {true, false, true}); }

namespace {

// The distinct keys of a test set in an open-addressing table at most half full: one
// or two probes per lookup where a binary search would miss the cache at every step.
// No key of a non-NaN value is 0, so 0 marks an empty slot. Pieces of the keys go in
// side by side, each slot claimed by an atomic exchange: where a key lands depends on
// the order, whether it is found does not.
class KeySet {
    ScratchBuffer<uint64_t> storage_;
    uint64_t* slots_;
    size_t mask_;
    int shift_ = 64;
    size_t slot(uint64_t k) const { return size_t((k * 0x9E3779B97F4A7C15ull) >> shift_); }

public:
    KeySet(const uint64_t* keys, size_t n) {
        int bits = 1;
        while ((size_t(1) << bits) < 2 * n) ++bits;
        shift_ = 64 - bits;
        mask_ = (size_t(1) << bits) - 1;
        slots_ = storage_.get(mask_ + 1);
        uint64_t* slots = slots_;
        if (!goes_parallel(n, Cost::Cheap)) {  // one thread: plain stores
            std::fill(slots, slots + mask_ + 1, uint64_t(0));
            for (size_t i = 0; i < n; ++i) {
                size_t s = slot(keys[i]);
                while (slots[s] != 0) s = (s + 1) & mask_;
                slots[s] = keys[i];
            }
            return;
        }
        split_each(mask_ + 1, [slots](size_t i) { slots[i] = 0; });
        split_each(n, [&](size_t i) {
            const uint64_t k = keys[i];
            for (size_t s = slot(k);; s = (s + 1) & mask_) {
                std::atomic_ref<uint64_t> place(slots[s]);
                uint64_t held = place.load(std::memory_order_relaxed);
                if (held == 0 && place.compare_exchange_strong(held, k, std::memory_order_relaxed)) return;
            }
        });
    }
    bool contains(uint64_t k) const {
        for (size_t s = slot(k);; s = (s + 1) & mask_) {
            if (slots_[s] == k) return true;
            if (slots_[s] == 0) return false;
        }
    }
};

}  // namespace

Array isin(const Array& element, const Array& test, bool invert) {
    // The test set: keys of the non-NaN values (zeros as +0.0), repeats removed.
    RowMajor tests(test);
    const double* t = tests.data();
    auto number = [t](size_t i) { return t[i] == t[i]; };
    const Compaction numbers(test.size(), number);
    ScratchBuffer<uint64_t> buf;
    uint64_t* keys = buf.get(numbers.total());
    numbers.emit(number, [&](size_t i, size_t k) { keys[k] = total_key(t[i] == 0.0 ? 0.0 : t[i]); });
    const size_t len = sort_and_dedupe(keys, numbers.total());
    const double hit = invert ? 0.0 : 1.0, miss = invert ? 1.0 : 0.0;
    auto key_of = [](double x) { return total_key(x == 0.0 ? 0.0 : x); };
    if (len <= ISIN_LINEAR_SCAN_MAX)
        return map_unary(
            element,
            [&](double x) {
                if (x != x) return miss;
                const uint64_t k = key_of(x);
                for (size_t i = 0; i < len; ++i)
                    if (keys[i] == k) return hit;
                return miss;
            },
            Cost::Cheap);
    const KeySet set(keys, len);
    return map_unary(
        element, [&](double x) { return x == x && set.contains(key_of(x)) ? hit : miss; }, Cost::Transcendental);
}

UniqueSlices unique_axis(const Array& a, int64_t axis, bool sorted) {
    size_t nd = a.ndim();
    if (nd == 0) throw_value_error("axis argument to unique is not supported for 0-d arrays");
    int64_t ax = axis < 0 ? axis + int64_t(nd) : axis;
    if (ax < 0 || ax >= int64_t(nd))
        throw_value_error("axis " + std::to_string(axis) + " is out of bounds for array of dimension " +
                          std::to_string(nd));
    size_t k = size_t(ax);
    const size_t R = a.shape()[k];
    size_t K = 1;
    for (size_t i = 0; i < nd; ++i)
        if (i != k) K *= a.shape()[i];
    if (R > 0 && K == 0)
        throw_value_error("unique slices along an axis need every other axis to be non-empty");

    // The moved array: the axis first, the other axes after it in their order.
    View v = a.view();
    View moved_view{v.ptr, {}, {}};
    moved_view.shape.push_back(v.shape[k]);
    moved_view.strides.push_back(v.strides[k]);
    for (size_t i = 0; i < nd; ++i)
        if (i != k) {
            moved_view.shape.push_back(v.shape[i]);
            moved_view.strides.push_back(v.strides[i]);
        }
    Array moved = Array::from_view(moved_view);
    const double* rows = moved.origin();

    // Row order: by value position by position, -0.0 equal to 0.0, NaN after every
    // number and equal to NaN: a strict weak order, so every stable sort agrees.
    auto row_less = [&](size_t x, size_t y) {
        const double* p = rows + x * K;
        const double* q = rows + y * K;
        for (size_t i = 0; i < K; ++i) {
            double s = p[i], t = q[i];
            bool sn = s != s, tn = t != t;
            if (sn || tn) {
                if (sn && tn) continue;
                return tn;  // a number is before a NaN
            }
            if (s < t) return true;
            if (t < s) return false;
        }
        return false;
    };
    auto row_equal = [&](size_t x, size_t y) {
        const double* p = rows + x * K;
        const double* q = rows + y * K;
        for (size_t i = 0; i < K; ++i)
            if (!(p[i] == q[i])) return false;  // a NaN never equals
        return true;
    };
    // Long walks over the rows check for signals between blocks; with many rows, maps
    // go to the pool (split_each).
    const size_t R_K = R * K;
    auto checked_rows = [&](auto&& f) { in_checked_blocks(R, f, std::max<size_t>(1, SCATTERED_CHECK_EVERY / std::max<size_t>(K, 1))); };
    ScratchBuffer<size_t> order_buffer;
    size_t* order = order_buffer.get(R);
    split_each(R, [&](size_t r) { order[r] = r; });
    stable_sort_in_pieces(order, R, R_K, row_less);

    std::vector<size_t> first, count;
    ScratchBuffer<size_t> group_buffer;
    size_t* group_of = group_buffer.get(R);
    checked_rows([&](size_t b, size_t e) {
        for (size_t t = b; t < e; ++t) {
            size_t p = order[t];
            if (t > 0 && row_equal(p, order[t - 1])) {
                first.back() = std::min(first.back(), p);
                ++count.back();
            } else {
                first.push_back(p);
                count.push_back(1);
            }
            group_of[p] = first.size() - 1;
        }
    });
    const size_t G = first.size();
    std::vector<size_t> out_order(G), place(G);  // output position -> group, group -> output position
    split_each(G, [&](size_t g) { out_order[g] = g; });
    // Groups by their first row: distinct keys, so any sort gives one order.
    if (!sorted) stable_sort_in_pieces(out_order.data(), G, G, [&](size_t x, size_t y) { return first[x] < first[y]; });
    split_each(G, [&](size_t o) { place[out_order[o]] = o; });

    // The slices, G rows of K, with the axis put back in its place.
    Array picked = Array::uninitialized(Shape{G * K});
    double* dst = picked.origin();
    split_each(G, [&](size_t o) { std::memcpy(dst + o * K, rows + first[out_order[o]] * K, K * sizeof(double)); });
    Shape picked_shape = moved_view.shape;
    picked_shape[0] = G;
    Strides rm = row_major_strides(picked_shape);
    View back{picked.origin(), a.shape(), Strides(nd, 0)};
    back.shape[k] = G;
    back.strides[k] = rm[0];
    for (size_t i = 0, m = 1; i < nd; ++i)
        if (i != k) back.strides[i] = rm[m++];

    UniqueSlices r;
    r.slices = Array::from_view(back);
    r.first = Array::uninitialized(Shape{G});
    r.counts = Array::uninitialized(Shape{G});
    r.inverse = Array::uninitialized(Shape{R});
    double *f = r.first.origin(), *c = r.counts.origin(), *inv = r.inverse.origin();
    split_each(G, [&](size_t o) {
        f[o] = double(first[out_order[o]]);
        c[o] = double(count[out_order[o]]);
    });
    split_each(R, [&](size_t p) { inv[p] = double(place[group_of[p]]); });
    return r;
}

}  // namespace tvk
