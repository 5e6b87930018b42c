#include "core/rank_select.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/float_key.h"
#include "core/interrupt.h"
#include "core/lanes.h"
#include "core/parallel.h"
#include "core/small_vector.h"

namespace tvk {
namespace {

// ---- selection by radix ---------------------------------------------------------------
// Keys in total order: the numeric order of NaN-free values, -0.0 just below +0.0 (which
// zero a rank holds is settled afterwards, by the input order); NaN keys lie beyond those
// of the infinities.
inline uint64_t key_of(double x) { return total_key(x); }
inline uint64_t key_of(uint64_t k) { return k; }

constexpr size_t SELECT_SMALL = 2048;  // up to here: nth_element on a copy of the keys
constexpr size_t SAMPLE_FROM = 65536;  // from here: one pass bracketing the ranks by a sample
constexpr int DIGIT_BITS = 11;
constexpr size_t BUCKETS = size_t(1) << DIGIT_BITS;

struct KeyPair {
    uint64_t lo, hi;
};

template <class T>
KeyPair select_small(const T* v, size_t n, size_t lo, size_t hi, bool& nan) {
    // On the heap beyond a few: a call of the module that Python code (a signal handler)
    // makes within another call's checks stacks its frames on the first's.
    SmallVec<uint64_t, 64> keys(n);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = key_of(v[i]);
        if constexpr (std::is_same_v<T, double>) nan |= v[i] != v[i];
    }
    std::nth_element(keys.begin(), keys.begin() + lo, keys.end());
    uint64_t a = keys[lo];
    uint64_t b = hi == lo ? a : *std::min_element(keys.begin() + lo + 1, keys.end());
    return {a, b};
}

// Keys of ranks lo and hi (hi == lo or lo + 1) among v[0 .. n). Each level finds the
// range of the keys, counts them by the 11 bits below the highest bit in which they
// differ, and keeps only the bucket holding the ranks, so every level narrows the
// differing bits by 11. Ranks split over two buckets are the largest key of the one
// and the smallest of the other. Sets `nan` when v (doubles) holds NaN.
template <class T>
KeyPair select_keys(const T* v, size_t n, size_t lo, size_t hi, bool& nan) {
    if (n <= SELECT_SMALL) return select_small(v, n, lo, hi, nan);
    const Pieces p = split_pieces(n);
    std::vector<uint64_t> mins(p.count), maxs(p.count);
    p.run([&](size_t i, size_t b, size_t e) {
        uint64_t mn = ~uint64_t(0), mx = 0;
        for (size_t j = b; j < e; ++j) {
            uint64_t k = key_of(v[j]);
            mn = std::min(mn, k);
            mx = std::max(mx, k);
        }
        mins[i] = mn;
        maxs[i] = mx;
    });
    const uint64_t mn = *std::min_element(mins.begin(), mins.end());
    const uint64_t mx = *std::max_element(maxs.begin(), maxs.end());
    if constexpr (std::is_same_v<T, double>) {
        if (std::isnan(from_total_key(mn)) || std::isnan(from_total_key(mx))) {
            nan = true;
            return {mn, mx};
        }
    }
    if (mn == mx) return {mn, mn};
    const int shift = std::max(0, 64 - std::countl_zero(mn ^ mx) - DIGIT_BITS);
    auto digit = [shift](uint64_t k) { return size_t(k >> shift) & (BUCKETS - 1); };

    std::vector<size_t> count(p.count * BUCKETS, 0);
    p.run([&](size_t i, size_t b, size_t e) {
        size_t* c = &count[i * BUCKETS];
        for (size_t j = b; j < e; ++j) ++c[digit(key_of(v[j]))];
    });
    std::vector<size_t> total(BUCKETS, 0);
    for (size_t i = 0; i < p.count; ++i)
        for (size_t d = 0; d < BUCKETS; ++d) total[d] += count[i * BUCKETS + d];
    size_t b_lo = 0, before = 0;
    while (lo >= before + total[b_lo]) before += total[b_lo++];
    size_t b_hi = b_lo, before_hi = before;
    while (hi >= before_hi + total[b_hi]) before_hi += total[b_hi++];

    if (b_lo != b_hi) {
        std::vector<uint64_t> top(p.count, 0), bottom(p.count, ~uint64_t(0));
        p.run([&](size_t i, size_t b, size_t e) {
            uint64_t t = 0, u = ~uint64_t(0);
            for (size_t j = b; j < e; ++j) {
                uint64_t k = key_of(v[j]);
                size_t d = digit(k);
                if (d == b_lo) t = std::max(t, k);
                else if (d == b_hi) u = std::min(u, k);
            }
            top[i] = t;
            bottom[i] = u;
        });
        return {*std::max_element(top.begin(), top.end()), *std::min_element(bottom.begin(), bottom.end())};
    }
    std::vector<size_t> at(p.count);
    for (size_t i = 0, s = 0; i < p.count; ++i) {
        at[i] = s;
        s += count[i * BUCKETS + b_lo];
    }
    std::vector<uint64_t> sub(total[b_lo]);
    p.run([&](size_t i, size_t b, size_t e) {
        uint64_t* w = sub.data() + at[i];
        for (size_t j = b; j < e; ++j) {
            uint64_t k = key_of(v[j]);
            if (digit(k) == b_lo) *w++ = k;
        }
    });
    return select_keys(sub.data(), sub.size(), lo - before, hi - before, nan);
}

// Keys of ranks lo and hi (hi == lo or lo + 1) in one pass over v: a regular sample
// of the keys brackets the ranks with a margin of about three standard
// deviations of a sample rank; the pass counts the keys below the bracket and keeps
// those inside, among which the ranks are then selected. Empty when the bracket
// missed the ranks (the data were unlike their sample); sets `nan` when v holds NaN.
std::optional<KeyPair> select_by_sample(const double* v, size_t n, size_t lo, size_t hi, bool& nan) {
    constexpr size_t S = 4096, MARGIN = 96;
    std::vector<uint64_t> sample_keys(S);  // (not on the stack: see select_small)
    uint64_t* sample = sample_keys.data();
    for (size_t i = 0; i < S; ++i) sample[i] = total_key(v[size_t((unsigned __int128)i * n / S)]);
    const size_t at_lo = size_t((unsigned __int128)lo * S / n), at_hi = size_t((unsigned __int128)hi * S / n);
    // The two sample keys that bracket the ranks (S where a side stays open), by selection.
    const size_t below = at_lo < MARGIN ? S : at_lo - MARGIN, above = at_hi + MARGIN >= S ? S : at_hi + MARGIN;
    if (above < S) std::nth_element(sample, sample + above, sample + S);
    if (below < S) std::nth_element(sample, sample + below, sample + std::min(above, S));
    const uint64_t low = below < S ? sample[below] : 0;
    const uint64_t high = above < S ? sample[above] : ~uint64_t(0);
    // Each piece keeps its keys in a region of one buffer, sized for twice the share
    // that the sample expects; a fuller region gives up (the bracket was poor).
    const Pieces p = split_pieces(n);
    const double share = double(std::min(S, at_hi + MARGIN + 1) - (at_lo < MARGIN ? 0 : at_lo - MARGIN)) / double(S);
    const size_t room = size_t(2.0 * share * double(p.size)) + 256;
    ScratchBuffer<uint64_t> buffer;  // large blocks come back from the storage's reuse
    uint64_t* kept = buffer.get(room * p.count);
    struct Tally {
        size_t under = 0, inside = 0;
        bool nan = false, full = false;
    };
    std::vector<Tally> tally(p.count);
    const uint64_t span = high - low;
    p.run([&, low, span, room](size_t i, size_t b, size_t e) {
        // Plain locals: the stores to `out` could otherwise alias them.
        const double* src = v;
        uint64_t* out = kept + i * room;
        size_t under = 0, inside = 0;
        bool any_nan = false, full = false;
        for (size_t j = b; j < e; ++j) {
            const double x = src[j];
            const uint64_t k = total_key(x);
            any_nan |= x != x;
            under += k < low;
            if (k - low <= span) {  // low <= k <= high in one test, rarely true: well predicted
                if (inside == room) {
                    full = true;
                    break;
                }
                out[inside++] = k;
            }
        }
        tally[i] = {under, inside, any_nan, full};
    });
    size_t under = 0, inside = 0;
    for (const Tally& t : tally) {
        if (t.full) return std::nullopt;
        nan |= t.nan;
        under += t.under;
        inside += t.inside;
    }
    if (nan) return KeyPair{};
    if (lo < under || hi >= under + inside) return std::nullopt;
    for (size_t i = 1, at = tally[0].inside; i < p.count; at += tally[i++].inside)
        std::memmove(kept + at, kept + i * room, tally[i].inside * sizeof(uint64_t));
    return select_keys(kept, inside, lo - under, hi - under, nan);
}

// A zero found at a rank takes the sign of the zero that a stable sort puts there:
// zeros keep their input order after every negative value. The negatives are counted in
// pieces; the zeros are walked in order, a block at a time.
void resolve_zero_signs(const double* v, size_t n, size_t lo, size_t hi, RankValues& r) {
    bool za = r.lo == 0.0, zb = r.hi == 0.0;
    if (!za && !zb) return;
    const Pieces p = split_pieces(n);
    std::vector<size_t> negatives(p.count);
    p.run([&](size_t i, size_t b, size_t e) {
        size_t c = 0;
        for (size_t j = b; j < e; ++j) c += v[j] < 0.0;
        negatives[i] = c;
    });
    size_t negative = 0;
    for (size_t c : negatives) negative += c;
    size_t seen = 0;
    in_checked_blocks(n, [&](size_t b, size_t e) {
        for (size_t i = b; i < e && seen <= hi - negative; ++i) {
            if (v[i] != 0.0) continue;
            if (za && seen == lo - negative) r.lo = v[i];
            if (zb && seen == hi - negative) r.hi = v[i];
            ++seen;
        }
    });
}

}  // namespace

RankValues select_ranks(const double* v, size_t n, size_t lo, size_t hi) {
    bool nan = false;
    std::optional<KeyPair> sampled;
    if (n >= SAMPLE_FROM) sampled = select_by_sample(v, n, lo, hi, nan);
    KeyPair k = sampled ? *sampled : nan ? KeyPair{} : select_keys(v, n, lo, hi, nan);
    if (nan) return {NAN, NAN};
    RankValues r{from_total_key(k.lo), from_total_key(k.hi)};
    resolve_zero_signs(v, n, lo, hi, r);
    return r;
}

}  // namespace tvk
