#include "sorting/select.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/parallel.h"
#include "core/rank_select.h"
#include "core/sort.h"

namespace tvk {

std::vector<size_t> normalize_kth(const std::vector<int64_t>& kth, size_t n) {
    std::vector<size_t> places;
    places.reserve(kth.size());
    for (int64_t k : kth) {
        int64_t p = k < 0 ? k + int64_t(n) : k;
        if (p < 0 || uint64_t(p) >= n) throw_value_error("kth out of bounds");
        places.push_back(size_t(p));
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

namespace {

// Lanes up to this long find a place's value by nth_element on a copy; longer ones by
// the split selection of core/rank_select.h, which answers signals between its pieces.
constexpr size_t SELECT_BY_COPY_MAX = PARALLEL_FROM_CHEAP;

struct PartitionScratch {
    std::vector<double> numbers;
    ScratchBuffer<double> regrouped;
};

// A stable regrouping of v[0 .. n) by a class 0 .. C-1 of each element: every element of
// class 0 in its order, then those of class 1, and so on. Pieces count their classes, then
// each writes its elements from its own start in every group: the same arrangement
// however the pieces are run, on the pool for long ranges.
template <size_t C, class Class>
class Regrouping {
    Pieces pieces_;
    std::array<std::array<size_t, C>, PIECES_MOST> at_{};  // where each piece's first of each class goes
    std::array<size_t, C> total_{};

public:
    Regrouping(const double* v, size_t n, Class cls) : pieces_(split_pieces(n)) {
        pieces_.run([&](size_t i, size_t b, size_t e) {
            std::array<size_t, C> c{};
            for (size_t j = b; j < e; ++j) ++c[cls(v[j])];
            at_[i] = c;
        });
        for (size_t i = 0; i < pieces_.count; ++i)
            for (size_t k = 0; k < C; ++k) total_[k] += at_[i][k];
        std::array<size_t, C> next{};
        for (size_t k = 1; k < C; ++k) next[k] = next[k - 1] + total_[k - 1];
        for (size_t i = 0; i < pieces_.count; ++i)
            for (size_t k = 0; k < C; ++k) {
                size_t count = at_[i][k];
                at_[i][k] = next[k];
                next[k] += count;
            }
    }
    size_t total(size_t k) const { return total_[k]; }
    // The regrouped elements of v to out[0 .. n), then back to v.
    void apply(double* v, double* out, Class cls) const {
        pieces_.run([&](size_t i, size_t b, size_t e) {
            std::array<size_t, C> at = at_[i];
            for (size_t j = b; j < e; ++j) {
                const double x = v[j];
                out[at[cls(x)]++] = x;
            }
        });
        pieces_.run([&](size_t, size_t b, size_t e) { std::copy(out + b, out + e, v + b); });
    }
};

// Numbers first and NaNs after them, each in their order; then for each place k the
// k-th smallest E among the numbers is found, and the lane is regrouped stably into
// x < E, x == E, the rest. A regrouping keeps every earlier place: its value and
// everything before it are below (or equal to) the later E and keep their order. So
// each place needs only the part of the lane right of the place before it: the values
// there are those ranked after it, and regrouping that part alone moves nothing else.
void partition_lane(double* v, size_t n, const std::vector<size_t>& places, PartitionScratch& s) {
    if (n < 2 || places.empty()) return;
    double* tmp = s.regrouped.get(n);
    auto nan_last = [](double x) { return size_t(x != x); };
    const Regrouping<2, decltype(nan_last)> numbers(v, n, nan_last);
    const size_t c = numbers.total(0);
    if (c < n) numbers.apply(v, tmp, nan_last);
    size_t lo = 0;
    for (size_t k : places) {
        if (k >= c) break;  // the place holds a NaN already, as do all later ones
        double e;
        if (c - lo <= SELECT_BY_COPY_MAX) {
            s.numbers.assign(v + lo, v + c);
            std::nth_element(s.numbers.begin(), s.numbers.begin() + ptrdiff_t(k - lo), s.numbers.end());
            e = s.numbers[k - lo];
        } else {
            e = select_ranks(v + lo, c - lo, k - lo, k - lo).lo;  // either zero: both compare equal
        }
        auto around = [e](double x) { return x < e ? 0 : x == e ? 1 : 2; };
        Regrouping<3, decltype(around)>(v + lo, n - lo, around).apply(v + lo, tmp, around);
        lo = k + 1;
    }
}

// The smallest value of every range of a lane under swaps (NaN counted as +inf), to
// find the next element below a pivot without scanning the elements that are not.
class MinTree {
    size_t size_ = 1;
    std::vector<double> t_;
    static double key(double x) { return x != x ? std::numeric_limits<double>::infinity() : x; }

    size_t find(size_t node, size_t nl, size_t nr, size_t from, size_t to, double p) const {
        if (nr <= from || nl >= to || !(t_[node] < p)) return to;
        if (nr - nl == 1) return nl;
        size_t mid = nl + (nr - nl) / 2;
        size_t r = find(2 * node, nl, mid, from, to, p);
        return r != to ? r : find(2 * node + 1, mid, nr, from, to, p);
    }

public:
    MinTree(const PlaceRecord* r, size_t n) {
        while (size_ < n) size_ <<= 1;
        t_.assign(2 * size_, std::numeric_limits<double>::infinity());
        in_checked_blocks(n, [&](size_t b, size_t e) {
            for (size_t i = b; i < e; ++i) t_[size_ + i] = key(r[i].value);
        });
        // Nodes from the last down: each after its two children.
        in_checked_blocks(size_ - 1, [&](size_t b, size_t e) {
            for (size_t i = size_ - 1 - b; i > size_ - 1 - e; --i) t_[i] = std::min(t_[2 * i], t_[2 * i + 1]);
        });
    }
    void set(size_t i, double x) {
        i += size_;
        t_[i] = key(x);
        for (i >>= 1; i >= 1; i >>= 1) t_[i] = std::min(t_[2 * i], t_[2 * i + 1]);
    }
    // The first i in [from, to) whose value is below p, or `to`.
    size_t first_below(size_t from, size_t to, double p) const { return find(1, 0, size_, from, to, p); }
};

}  // namespace

// Quickselect with the middle element as pivot: the pivot goes to the end, every element
// it is greater than is swapped forward in turn, and the pivot lands after them. The
// plain scans cost the length of each range; when many elements tie with the pivot the
// ranges shrink by one at a time, so after a budget of linear work the same swaps are
// made by jumping from one smaller element to the next through a MinTree. Distinct values
// take about 3.4 n steps of scanning, give or take half of n: the budget leaves them well
// clear of the tree's slower steps.
void select_place(PlaceRecord* r, size_t n, size_t lo, size_t k) {
    if (n < 2 || lo >= n - 1) return;
    size_t hi = n - 1;
    size_t budget = 8 * n + 64;
    for (;;) {
        if (hi - lo > budget) break;
        budget -= hi - lo;
        std::swap(r[lo + (hi - lo) / 2], r[hi]);
        const double p = r[hi].value;
        // A long scan in blocks, in its order, with a check of the call between them; s:
        // where the next smaller record goes.
        const size_t s = fold_in_checked_blocks(hi - lo, lo, [r, p, base = lo](size_t s, size_t b, size_t e) {
            for (size_t t = base + b; t < base + e; ++t)
                if (p > r[t].value) std::swap(r[s++], r[t]);
            return s;
        });
        std::swap(r[s], r[hi]);
        if (s == k) return;
        if (s > k) hi = s - 1;
        else lo = s + 1;
        if (!(lo < hi)) return;
    }
    MinTree tree(r, n);
    auto swap_at = [&](size_t i, size_t j) {
        if (i == j) return;
        std::swap(r[i], r[j]);
        tree.set(i, r[i].value);
        tree.set(j, r[j].value);
    };
    // A jump costs a walk down and two up the tree: a check every JUMPS_PER_CHECK of them.
    constexpr size_t JUMPS_PER_CHECK = 65536;
    InterruptCheck* interrupt = n > JUMPS_PER_CHECK ? current_interrupt_check() : nullptr;
    size_t jumps = 0;
    for (;;) {
        swap_at(lo + (hi - lo) / 2, hi);
        const double p = r[hi].value;
        size_t s = lo;
        if (p == p)
            for (size_t t = lo; (t = tree.first_below(t, hi, p)) < hi; ++t) {
                if (interrupt && ++jumps % JUMPS_PER_CHECK == 0) interrupt->check();
                swap_at(s++, t);
            }
        swap_at(s, hi);
        if (s == k) return;
        if (s > k) hi = s - 1;
        else lo = s + 1;
        if (!(lo < hi)) return;
    }
}

Array partition(const Array& a, const std::vector<int64_t>& kth, int64_t axis) {
    if (a.ndim() == 0) return a.to_row_major();
    const size_t ax = normalize_axis(axis, a.ndim());
    const size_t n = a.shape()[ax];
    const std::vector<size_t> places = normalize_kth(kth, n);
    return map_lanes<PartitionScratch>(a, ax, n, [&](const double* in, double* out, PartitionScratch& s) {
        if (in != out)
            copy_elements(out, in, n);
        partition_lane(out, n, places, s);
    });
}

Array argpartition(const Array& a, const std::vector<int64_t>& kth, int64_t axis) {
    if (a.ndim() == 0) return Array::scalar(0.0);
    const size_t ax = normalize_axis(axis, a.ndim());
    const size_t n = a.shape()[ax];
    const std::vector<size_t> places = normalize_kth(kth, n);
    const Lanes g = lanes_along(a.shape(), ax);
    return map_lanes<ScratchBuffer<PlaceRecord>>(
        a, ax, n, [&](const double* in, double* out, ScratchBuffer<PlaceRecord>& records, size_t lane) {
            // Records carry positions in the row-major sequence of the whole array.
            const size_t base = (lane / g.inner) * g.block() + lane % g.inner;
            PlaceRecord* rec = records.get(n);
            auto record = [&](size_t j) { return PlaceRecord{in[j], base + j * g.inner}; };
            // As partition places values: numbers first and NaNs after them, each in their
            // order, and the places among the numbers selected there (a NaN pivot would
            // stay where it is). A lane without NaN is selected as it comes.
            const size_t c = places.empty() ? n : fold_in_checked_blocks(n, n, [in](size_t c, size_t b, size_t e) {
                for (size_t j = b; j < e; ++j) c -= size_t(in[j] != in[j]);
                return c;
            });
            if (c == n) {
                split_each(n, [&](size_t j) { rec[j] = record(j); });
            } else {
                size_t number = 0, nan = c;
                in_checked_blocks(n, [&](size_t b, size_t e) {
                    for (size_t j = b; j < e; ++j) rec[in[j] == in[j] ? number++ : nan++] = record(j);
                });
            }
            // Each later place is selected right of the one before, which stays where it is.
            size_t lo = 0;
            for (size_t k : places) {
                if (k >= c) break;  // the place holds a NaN already, as do all later ones
                select_place(rec, c, lo, k);
                lo = k + 1;
            }
            split_each(n, [&](size_t j) { out[j] = double(rec[j].pos); });
        });
}

Array lexsort(const std::vector<const Array*>& keys) {
    if (keys.empty()) return Array::uninitialized(Shape{0});
    const size_t n = keys[0]->size();
    Array out = Array::uninitialized(Shape{n});
    if (n < 2) {
        if (n == 1) out.origin()[0] = 0.0;
        return out;
    }
    for (const Array* k : keys)
        if (k->ndim() != 1 || k->size() != n)
            throw_value_error("lexsort keys must be one-dimensional arrays of one length");
    // Stable sorts by each key in turn, from the first to the last: the last decides first.
    SortScratch s;
    SortScratch::Pair* p = s.pairs.get(n);
    split_each(n, [&](size_t i) { p[i].pos = i; });
    for (const Array* k : keys) {
        const double* x = k->origin();
        const ptrdiff_t step = k->strides()[0];
        // Keys gathered in the order of the last sort: reads at random, each piece its own.
        split_each(n, [&](size_t i) { p[i].key = value_key(x[ptrdiff_t(p[i].pos) * step]); });
        sort_pairs(p, n, s);
    }
    double* o = out.origin();
    split_each(n, [&](size_t i) { o[i] = double(p[i].pos); });
    return out;
}

Array sort_complex(const Array& a) {
    const size_t n = a.size();
    if (n == 0) return Array::uninitialized(Shape{0});
    Array out = Array::uninitialized(a.shape());
    copy_logical(a, out.origin());
    SortScratch s;
    sort_lane(out.origin(), n, s);
    return out;
}

uint64_t searchsorted(const Array& a, double v, const std::string& side) {
    bool left = side == "left";
    if (!left && side != "right") throw_value_error("side must be 'left' or 'right'");
    const size_t n = a.size();
    if (n == 0) return 0;
    // Probes read the elements where they are: no copy of the sorted array.
    const bool row_major = a.is_row_major();
    const double* origin = a.origin();
    const Shape& shape = a.shape();
    const Strides& strides = a.strides();
    auto at = [&](size_t i) {
        if (row_major) return origin[i];
        ptrdiff_t off = 0;
        for (size_t d = shape.size(); d-- > 0;) {
            off += ptrdiff_t(i % shape[d]) * strides[d];
            i /= shape[d];
        }
        return origin[off];
    };
    auto after = [&](double x) { return left ? v > x : v >= x; };
    size_t base = 0, size = n;
    while (size > 1) {
        size_t half = size / 2, mid = base + half;
        if (after(at(mid))) base = mid;
        size -= half;
    }
    return after(at(base)) ? base + 1 : base;
}

}  // namespace tvk
