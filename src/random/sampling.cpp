#include "random/sampling.h"

#include "core/parallel.h"

namespace tvk::random {

IntRange checked_range(int64_t lo, int64_t hi) {
    if (!(lo < hi)) throw_value_error("low > high (or equal if exclusive) in uniform distribution");
    return int_range(lo, uint64_t(hi) - uint64_t(lo));
}

std::vector<size_t> permuted_positions(RandomEngine& e, size_t n) {
    std::vector<size_t> index(n);
    split_each(n, [&](size_t i) { index[i] = i; });
    fisher_yates_from_top(e, index.data(), n);
    return index;
}

Array choose(RandomEngine& e, const std::vector<double>& population, uint64_t k, bool replace) {
    uint64_t n = population.size();
    Shape shape{size_t(k)};
    sample_count(shape);
    Array out = Array::uninitialized(shape);
    double* o = out.origin();
    if (replace) {
        for (uint64_t t = 0; t < k; ++t) o[t] = population[index_draw(e, n)];
    } else {
        std::vector<uint64_t> index(n);
        for (uint64_t i = 0; i < n; ++i) index[i] = i;
        fisher_yates_from_top(e, index.data(), index.size());
        for (uint64_t t = 0; t < k; ++t) o[t] = population[index[t]];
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

}  // namespace tvk::random
