#include "random/sampling.h"

#include <optional>

#include "core/copy.h"
#include "core/parallel.h"

namespace tvk::random {

IntRange checked_range(int64_t lo, int64_t hi) {
    if (!(lo < hi)) throw_value_error("low > high (or equal if exclusive) in uniform distribution");
    return int_range(lo, uint64_t(hi) - uint64_t(lo));
}

// Without replacement the population itself is permuted: its first k are the first k of the
// permuted positions, with the same draws and exchanges as a pass over the positions.
Array choose(RandomEngine& e, double* population, size_t n, uint64_t k, bool replace) {
    Shape shape{size_t(k)};
    sample_count(shape);
    Array out = Array::uninitialized(shape);
    double* o = out.origin();
    if (replace) {
        in_checked_blocks(size_t(k), [&](size_t b, size_t end) {
            for (size_t t = b; t < end; ++t) o[t] = population[index_draw(e, n)];
        }, DRAWS_PER_CHECK);
    } else {
        fisher_yates_from_top(e, population, n);
        copy_elements(o, population, size_t(k));
    }
    return out;
}

Array permuted_count(RandomEngine& e, uint64_t n) {
    Shape shape{size_t(n)};
    sample_count(shape);
    Array out = Array::uninitialized(shape);
    double* v = out.origin();
    split_each(size_t(n), [&](size_t i) { v[i] = double(i); });
    fisher_yates_from_top(e, v, size_t(n));
    return out;
}

namespace {

// The real and imaginary parts of one element, moved together by a permutation.
struct ComplexPair {
    double re, im;
};

}  // namespace

void permute_elements(RandomEngine& e, Array& re, Array* im) {
    const size_t n = re.size();
    if (!im) return fisher_yates_from_top(e, re.origin(), n);
    Storage held = Storage::uninitialized(2 * n);
    auto* pairs = reinterpret_cast<ComplexPair*>(held.data());
    double* r = re.origin();
    double* i = im->origin();
    split_each(n, [&](size_t k) { pairs[k] = {r[k], i[k]}; });
    fisher_yates_from_top(e, pairs, n);
    split_each(n, [&](size_t k) {
        r[k] = pairs[k].re;
        i[k] = pairs[k].im;
    });
}

void shuffle_in_place(RandomEngine& e, Array& re, Array* im) {
    Array v = copy_row_major(re.view());
    std::optional<Array> w;
    if (im) w = copy_row_major(im->view());
    permute_elements(e, v, w ? &*w : nullptr);
    // The move: whole once begun, so a signal now waits for its end.
    InterruptScope whole(nullptr);
    copy_strided(v.view(), re.origin(), re.strides());
    if (im) copy_strided(w->view(), im->origin(), im->strides());
}

}  // namespace tvk::random
