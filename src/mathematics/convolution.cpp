#include "mathematics/convolution.h"

#include <algorithm>
#include <cstdint>

#include "core/interrupt.h"
#include "core/parallel.h"

namespace tvk {

namespace {

// Terms i in [i0, i1) of outputs [k0, k1) of the full convolution, added to them in
// increasing order of i: one product and one addition per term, so any split of the
// outputs gives the same bits. out[0] holds output k0. Wider vectors where the processor
// has them: the same products and sums, so the same bits.
__attribute__((target_clones("avx2", "default"))) void convolve_terms(const double* a, const double* v, size_t m,
                                                                      double* out, size_t k0, size_t k1, size_t i0,
                                                                      size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
        double x = a[i];
        size_t j0 = k0 > i ? k0 - i : 0;
        size_t j1 = std::min(m, k1 - i);
        // o[j] is output i + j; the loop runs over contiguous memory in both operands.
        double* __restrict o = out + (i + j0 - k0);
        const double* __restrict w = v + j0;
        size_t len = j1 - j0;
        for (size_t j = 0; j < len; ++j) o[j] = w[j] * x + o[j];
    }
}

// Outputs [k0, k1) of the full convolution. With a long kernel a block of outputs takes
// many terms: a signal ends it between two groups of them.
void convolve_block(const double* a, size_t n, const double* v, size_t m, double* out, size_t k0, size_t k1) {
    std::fill(out, out + (k1 - k0), 0.0);
    size_t i_begin = k0 + 1 > m ? k0 + 1 - m : 0;
    size_t i_end = std::min(n, k1);
    in_checked_blocks(i_end - i_begin, [&](size_t b, size_t e) {
        convolve_terms(a, v, m, out, k0, k1, i_begin + b, i_begin + e);
    }, std::max<size_t>(1, CHECK_EVERY / (k1 - k0)));
}

}  // namespace

Array convolve_with_mode(const double* a, size_t n, const double* v, size_t m, const std::string& mode) {
    if (n == 0 || m == 0) return Array::uninitialized(Shape{0});
    size_t start, count;
    if (mode == "full") {
        start = 0, count = n + m - 1;
    } else if (mode == "same") {
        start = (m - 1) / 2, count = n;
    } else if (mode == "valid") {
        start = std::min(n, m) - 1, count = (n > m ? n - m : m - n) + 1;
    } else {
        throw_value_error("unsupported mode: " + mode);
    }
    // Only the kept outputs are computed: each output depends on nothing but its own sums.
    Array out = Array::uninitialized(Shape{count});
    double* res = out.origin();
    const size_t block = 2048;
    size_t blocks = (count + block - 1) / block;
    auto run = [&](size_t b) {
        size_t k0 = start + b * block;
        size_t k1 = std::min(start + count, k0 + block);
        convolve_block(a, n, v, m, res + (k0 - start), k0, k1);
    };
    // Every block gives the same bits on any thread, so large work may use the pool.
    size_t work = m > SIZE_MAX / n ? SIZE_MAX : n * m;
    if (blocks > 1 && goes_parallel(work, Cost::Cheap)) {
        parallel_each(blocks, run);
    } else {
        for (size_t b = 0; b < blocks; ++b) run(b);
    }
    return out;
}

}  // namespace tvk
