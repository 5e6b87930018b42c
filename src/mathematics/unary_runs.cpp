// Runs of the cheap element rules in vector instructions. Each gives exactly the bits of
// its rule's element form: the square root is correctly rounded in every lane, and the
// rounding instruction's floor, ceiling and truncation are exact.
#include "mathematics/unary_rules.h"

#if defined(__x86_64__) || defined(__i386__)
#include <smmintrin.h>
#define TVK_X86 1
#endif

namespace tvk {

// The rounding instruction's direction bits.
constexpr int DOWN = 1, UP = 2, TOWARD_ZERO = 3;

void Sqrt::run(const double* in, double* out, size_t n) const {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _mm_sqrt_pd(_mm_loadu_pd(in + i)));
#endif
    for (; i < n; ++i) out[i] = (*this)(in[i]);
}

#if defined(TVK_X86)
namespace {

template <int Mode>
__attribute__((target("sse4.1"))) void round_run(const double* in, double* out, size_t n) {
    size_t i = 0;
    for (; i + 2 <= n; i += 2) _mm_storeu_pd(out + i, _mm_round_pd(_mm_loadu_pd(in + i), Mode | 8 /* no precision exception */));
    for (; i < n; ++i) out[i] = _mm_cvtsd_f64(_mm_round_sd(_mm_setzero_pd(), _mm_set_sd(in[i]), Mode | 8 /* no precision exception */));
}

bool has_rounding_instruction() {
    static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("sse4.1"));
    return yes;
}

}  // namespace
#endif

template <class Rule, int Mode>
void integral_run(const Rule& rule, const double* in, double* out, size_t n) {
#if defined(TVK_X86)
    if (has_rounding_instruction()) return round_run<Mode>(in, out, n);
#endif
    for (size_t i = 0; i < n; ++i) out[i] = rule(in[i]);
}

void Floor::run(const double* in, double* out, size_t n) const { integral_run<Floor, DOWN>(*this, in, out, n); }
void Ceil::run(const double* in, double* out, size_t n) const { integral_run<Ceil, UP>(*this, in, out, n); }
void Trunc::run(const double* in, double* out, size_t n) const { integral_run<Trunc, TOWARD_ZERO>(*this, in, out, n); }

}  // namespace tvk
