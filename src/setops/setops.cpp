#include "setops/setops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "core/lanes.h"
#include "core/parallel.h"
#include "core/unary.h"
#include "sorting/sort.h"

namespace tvk {
namespace {

constexpr uint64_t SIGN = uint64_t(1) << 63;

std::vector<double> logical_values(const Array& a) {
    std::vector<double> v(a.size());
    copy_logical(a, v.data());
    return v;
}

Array vector_array(const std::vector<double>& v) { return Array::from_vector(Shape{v.size()}, v); }

// Sorted keys with repeats removed, in place; returns the new length.
size_t sort_and_dedupe(uint64_t* k, size_t n) {
    sort_keys(k, n);
    if (n == 0) return 0;
    size_t m = 1;
    for (size_t i = 1; i < n; ++i)
        if (k[i] != k[m - 1]) k[m++] = k[i];
    return m;
}

// The first index whose key is not below `key` (keys ascending).
size_t lower_bound_key(const std::vector<uint64_t>& keys, uint64_t key) {
    return size_t(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
}

}  // namespace

uint64_t total_key(double x) {
    uint64_t b = std::bit_cast<uint64_t>(x);
    return (b & SIGN) ? ~b : (b | SIGN);
}

double from_total_key(uint64_t k) { return std::bit_cast<double>((k & SIGN) ? (k & ~SIGN) : ~k); }

std::vector<double> sorted_unique_total(std::vector<double> values) {
    size_t n = values.size();
    ScratchBuffer<uint64_t> buf;
    uint64_t* k = buf.get(n);
    for (size_t i = 0; i < n; ++i) k[i] = total_key(values[i] == 0.0 ? 0.0 : values[i]);
    sort_keys(k, n);
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) {
        double x = from_total_key(k[i]);
        if (!out.empty()) {
            double last = out.back();
            if (x == last || (std::isnan(x) && std::isnan(last))) continue;
        }
        out.push_back(x);
    }
    return out;
}

Array unique_bits(const Array& a) {
    size_t n = a.size();
    ScratchBuffer<uint64_t> buf;
    uint64_t* k = buf.get(n);
    copy_logical(a, reinterpret_cast<double*>(k));  // the bit patterns are the keys
    size_t m = sort_and_dedupe(k, n);
    Array out = Array::uninitialized(Shape{m});
    if (m) std::memcpy(out.origin(), k, m * sizeof(double));
    return out;
}

UniqueFull unique_full(const Array& a, bool want_inverse) {
    std::vector<double> v = logical_values(a);
    size_t n = v.size();
    // Stable ascending by <, -0.0 tied with 0.0, every NaN after every number.
    std::vector<double> order(v);
    SortScratch scratch;
    argsort_lane(order.data(), n, scratch);

    std::vector<double> vals, first, counts;
    for (size_t t = 0; t < n; ++t) {
        size_t p = size_t(order[t]);
        double x = v[p];
        if (t > 0 && std::fabs(x - vals.back()) < 1e-15) {
            counts.back() += 1.0;
            continue;
        }
        vals.push_back(x);
        first.push_back(double(p));
        counts.push_back(1.0);
    }
    UniqueFull r;
    r.values = vector_array(vals);
    r.first = vector_array(first);
    r.counts = vector_array(counts);
    if (want_inverse) {
        // Each element maps to the first group value within 1e-15 of it, 0 when there is
        // none. The values within reach of x form one run of the ascending group values
        // (|x - g| rounds monotonically on either side of x), so the first of them is the
        // first group value that is not too far below x.
        Array inv = Array::uninitialized(Shape{n});
        double* out = inv.origin();
        size_t g = vals.size();
        for (size_t i = 0; i < n; ++i) {
            double x = v[i];
            size_t lo = 0, hi = g;  // first j where !(vals[j] < x && x - vals[j] >= 1e-15)
            while (lo < hi) {
                size_t mid = lo + (hi - lo) / 2;
                if (vals[mid] < x && !(x - vals[mid] < 1e-15)) lo = mid + 1;
                else hi = mid;
            }
            out[i] = (lo < g && std::fabs(x - vals[lo]) < 1e-15) ? double(lo) : 0.0;
        }
        r.inverse = std::move(inv);
    }
    return r;
}

UniqueFull unique_all(const Array& a) {
    std::vector<double> v = logical_values(a);
    for (double& x : v)
        if (x == 0.0) x = 0.0;
    std::vector<double> u = sorted_unique_total(v);
    size_t U = u.size(), n = v.size();
    std::vector<uint64_t> keys(U);
    for (size_t j = 0; j < U; ++j) keys[j] = total_key(u[j]);
    std::vector<double> first(U, -1.0), counts(U, 0.0);
    Array inv = Array::uninitialized(Shape{n});
    double* out = inv.origin();
    for (size_t i = 0; i < n; ++i) {
        double x = v[i];
        size_t m;
        if (std::isnan(x)) {
            // Every NaN joins the kept NaN of its sign: the front one for a set sign bit,
            // otherwise the last entry (the front one when it is the only NaN kept).
            m = std::signbit(x) ? 0 : U - 1;
        } else {
            m = lower_bound_key(keys, total_key(x));
        }
        out[i] = double(m);
        counts[m] += 1.0;
        if (first[m] < 0.0) first[m] = double(i);
    }
    UniqueFull r;
    r.values = vector_array(u);
    r.first = vector_array(first);
    r.inverse = std::move(inv);
    r.counts = vector_array(counts);
    return r;
}

namespace {

template <class Step>
Array merge_sets(const Array& a, const Array& b, Step step) {
    std::vector<double> A = sorted_unique_total(logical_values(a));
    std::vector<double> B = sorted_unique_total(logical_values(b));
    std::vector<double> out;
    step(A, B, out);
    return vector_array(out);
}

}  // namespace

Array union1d(const Array& a, const Array& b) {
    std::vector<double> v = logical_values(a);
    std::vector<double> w = logical_values(b);
    v.insert(v.end(), w.begin(), w.end());
    return vector_array(sorted_unique_total(std::move(v)));
}

Array intersect1d(const Array& a, const Array& b) {
    return merge_sets(a, b, [](const auto& A, const auto& B, auto& out) {
        size_t j = 0, k = 0;
        while (j < A.size() && k < B.size()) {
            uint64_t x = total_key(A[j]), y = total_key(B[k]);
            if (x == y) {
                out.push_back(A[j]);
                ++j, ++k;
            } else if (x < y) {
                ++j;
            } else {
                ++k;
            }
        }
    });
}

Array setdiff1d(const Array& a, const Array& b) {
    return merge_sets(a, b, [](const auto& A, const auto& B, auto& out) {
        size_t j = 0, k = 0;
        while (j < A.size()) {
            if (k == B.size()) {
                out.insert(out.end(), A.begin() + ptrdiff_t(j), A.end());
                break;
            }
            uint64_t x = total_key(A[j]), y = total_key(B[k]);
            if (x == y) {
                ++j, ++k;
            } else if (x < y) {
                out.push_back(A[j++]);
            } else {
                ++k;
            }
        }
    });
}

Array setxor1d(const Array& a, const Array& b) {
    return merge_sets(a, b, [](const auto& A, const auto& B, auto& out) {
        size_t j = 0, k = 0;
        while (j < A.size() && k < B.size()) {
            uint64_t x = total_key(A[j]), y = total_key(B[k]);
            if (x == y) {
                ++j, ++k;
            } else if (x < y) {
                out.push_back(A[j++]);
            } else {
                out.push_back(B[k++]);
            }
        }
        out.insert(out.end(), A.begin() + ptrdiff_t(j), A.end());
        out.insert(out.end(), B.begin() + ptrdiff_t(k), B.end());
    });
}

Array isin(const Array& element, const Array& test, bool invert) {
    // The test set: keys of the non-NaN values (zeros as +0.0), sorted, repeats removed.
    size_t m = test.size();
    ScratchBuffer<uint64_t> buf;
    uint64_t* keys = buf.get(m);
    size_t kept = 0;
    for_each_element(test.view(), [&](double x) {
        if (x == x) keys[kept++] = total_key(x == 0.0 ? 0.0 : x);
    });
    size_t len = sort_and_dedupe(keys, kept);
    const double hit = invert ? 0.0 : 1.0, miss = invert ? 1.0 : 0.0;
    return map_unary(
        element,
        [&](double x) {
            if (x != x || len == 0) return miss;
            uint64_t k = total_key(x == 0.0 ? 0.0 : x);
            const uint64_t* p = std::lower_bound(keys, keys + len, k);
            return (p != keys + len && *p == k) ? hit : miss;
        },
        Cost::Transcendental);  // a binary search per element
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
    std::vector<size_t> order(R);
    for (size_t r = 0; r < R; ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(), row_less);

    std::vector<size_t> first, count, group_of(R);
    for (size_t t = 0; t < R; ++t) {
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
    const size_t G = first.size();
    std::vector<size_t> out_order(G), place(G);  // output position -> group, group -> output position
    for (size_t g = 0; g < G; ++g) out_order[g] = g;
    if (!sorted)
        std::sort(out_order.begin(), out_order.end(), [&](size_t x, size_t y) { return first[x] < first[y]; });
    for (size_t o = 0; o < G; ++o) place[out_order[o]] = o;

    // The slices, G rows of K, with the axis put back in its place.
    Array picked = Array::uninitialized(Shape{G * K});
    double* dst = picked.origin();
    for (size_t o = 0; o < G; ++o) std::memcpy(dst + o * K, rows + first[out_order[o]] * K, K * sizeof(double));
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
    std::vector<double> f(G), c(G), inv(R);
    for (size_t o = 0; o < G; ++o) {
        f[o] = double(first[out_order[o]]);
        c[o] = double(count[out_order[o]]);
    }
    for (size_t p = 0; p < R; ++p) inv[p] = double(place[group_of[p]]);
    r.first = vector_array(f);
    r.inverse = vector_array(inv);
    r.counts = vector_array(c);
    return r;
}

}  // namespace tvk
