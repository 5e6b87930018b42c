#include "creation/creation.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>

#include "core/numbers.h"
#include "core/interrupt.h"
#include "core/parallel.h"

namespace tvk {

namespace {

// A fresh row-major array of `shape` whose element i (in storage order) is rule(i).
// Large arrays are written on the pool, so that the threads that compute the pages
// also fault them in; every element depends on its index only, so the split never
// shows in the values. A signal ends a long fill between two pieces.
template <class Rule>
Array generate(const Shape& shape, Rule rule) {
    size_t n = creation_size(shape);
    Array out = Array::uninitialized(shape);
    double* p = out.origin();
    InterruptCheck interrupt;  // the pool checks it between pieces
    auto run = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) p[i] = rule(i);
    };
    split_range(n, Cost::Cheap, run);
    return out;
}

// Element i of an evenly spaced sequence: the index times the step, then the start,
// as two separately rounded operations. Where the span between the ends is beyond the
// float range, start and step are kept scaled down by a power of two (span_scale) and
// the sum scaled back (exact at such magnitudes); otherwise `unscale` is 1 and changes
// no bit.
struct Spaced {
    double start, step, unscale = 1.0;
    double operator()(size_t i) const { return (double(int64_t(i)) * step + start) * unscale; }
};

// i·(stop − start)/d + start correctly rounded, for spacings whose step underflows:
// there every value lies far below 1, so the ends are integers m·2^e in units of the finer
// of their two last places, the element is the exact quotient of
// m_start·(d − i) + m_stop·i by d, and it is rounded once, to 53 bits or to the subnormal
// grid. Only where that numerator fits in 126 bits (always so for a step below 2^-1022
// and fewer than 2^32 samples).
class ExactSpacing {
    using i128 = __int128;
    using u128 = unsigned __int128;
    i128 m_start_ = 0, m_stop_ = 0;
    uint64_t d_ = 0;
    int e_ = 0;
    double start_ = 0.0, step_ = 0.0;

    static int bits(u128 v) {
        uint64_t hi = uint64_t(v >> 64);
        return hi ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(uint64_t(v));
    }

public:
    static std::optional<ExactSpacing> make(double start, double stop, uint64_t d, double step) {
        auto last_place = [](double x) { return x == 0.0 ? INT_MAX : std::max(std::ilogb(x) - 52, -1074); };
        ExactSpacing s;
        s.e_ = std::min(last_place(start), last_place(stop));
        const double a = std::ldexp(start, -s.e_), b = std::ldexp(stop, -s.e_);  // exact integers
        if (!(std::fabs(a) < 0x1p94 && std::fabs(b) < 0x1p94) || d >= (uint64_t(1) << 32)) return std::nullopt;
        s.m_start_ = i128(a);
        s.m_stop_ = i128(b);
        s.d_ = d;
        s.start_ = start;
        s.step_ = step;
        return s;
    }
    double operator()(size_t i) const {
        const i128 num = m_start_ * i128(d_ - i) + m_stop_ * i128(i);  // i <= d
        if (num == 0) return i == 0 ? 0.0 * step_ + start_ : 0.0;  // a zero start as the formula gives it
        u128 mag = num < 0 ? u128(-num) : u128(num);
        // At least 56 bits of quotient, the rest of the division kept as a sticky bit.
        const int shift = std::max(0, 56 + bits(d_) - bits(mag));
        mag <<= shift;
        const u128 q = mag / d_;
        const bool sticky = mag % d_ != 0;
        const int low = e_ - shift;                                  // the quotient's unit: 2^low
        const int place = std::max(bits(q) - 1 + low - 52, -1074);  // the result's last place
        const int drop = place - low;                                // >= 1 by the shift above
        u128 keep = q >> drop;  // drop stays below 90: q has at most 127 bits, low is above -1163
        const u128 rest = q - (keep << drop), half = u128(1) << (drop - 1);
        keep += rest > half || (rest == half && (sticky || (keep & 1)));
        const double r = std::ldexp(double(uint64_t(keep)), place);
        return num < 0 ? -r : r;
    }
};

void require_samples(uint64_t num) {
    if (num == 0) throw_value_error("Number of samples must be positive");
}

// The spacing of linspace; with num == 1 the step is meaningless and the caller uses start alone.
Spaced linspace_spacing(uint64_t num, bool endpoint, double start, double stop) {
    require_samples(num);
    const double s = span_scale(start, stop);
    double step = (stop * s - start * s) / double(endpoint ? num - 1 : num);
    return {start * s, step, 1.0 / s};
}

// ceil(w) as a count: NaN and negative values give 0, values at or beyond 2^64 saturate.
uint64_t saturating_count(double w) {
    double c = std::ceil(w);
    if (!(c > 0)) return 0;
    if (c >= 18446744073709551616.0) return UINT64_MAX;
    return uint64_t(c);
}

}  // namespace

size_t creation_size(const Shape& shape) { return array_size(shape, ShapeKind::Overflow); }

Array filled_array(const Shape& shape, double value) {
    if (std::bit_cast<uint64_t>(value) == 0) {
        creation_size(shape);
        return Array::zeros(shape);
    }
    return generate(shape, [value](size_t) { return value; });
}

Array eye(uint64_t n, uint64_t m, int32_t k) {
    creation_size({n, m});
    Array out = Array::zeros({n, m});
    double* p = out.origin();
    // Only the cells of the diagonal that lie inside the matrix are visited.
    uint64_t up = k >= 0 ? uint64_t(k) : 0, down = k < 0 ? uint64_t(-int64_t(k)) : 0;
    if (up >= m || down >= n) return out;
    uint64_t len = std::min(n - down, m - up);
    // Each row's write may fault in a fresh zero page: checked as often as a pass over as
    // many elements.
    in_checked_blocks(len, [&](size_t b, size_t e) {
        for (uint64_t i = b; i < e; ++i) p[(i + down) * m + (i + up)] = 1.0;
    }, std::max<size_t>(1, CHECK_EVERY / m));
    return out;
}

Array arange(double start, double stop, double step) {
    if (step == 0) throw_value_error("Step cannot be zero");
    bool rising = step > 0;
    const double s = span_scale(start, stop);
    const double d = rising ? stop * s - start * s : start * s - stop * s;
    uint64_t bound = saturating_count(d / (rising ? step : -step) / s);
    creation_size({bound});
    // A non-empty bound implies finite operands, so the values move monotonically with the
    // index and those that reach stop form a tail. It is usually one element long, but
    // far longer where start swamps the step: find its first index by bisection. Over a span
    // beyond the float range i·step can overflow before the values reach stop: they are
    // computed at the same scale as the bound.
    Spaced value{start * s, step * s, 1.0 / s};
    auto inside = [&](uint64_t i) { return rising ? value(i) < stop : value(i) > stop; };
    uint64_t count = 0, past = bound;  // inside(i) holds below count and fails from past on
    while (count < past) {
        uint64_t mid = count + (past - count) / 2;
        if (inside(mid)) count = mid + 1;
        else past = mid;
    }
    return generate({count}, value);
}

Array linspace_values(uint64_t num, bool endpoint, double start, double stop) {
    Spaced s = linspace_spacing(num, endpoint, start, stop);
    if (num == 1) return generate({1}, [start](size_t) { return start; });
    // A step that underflows loses the spacing (zero or a few bits): exact instead.
    if (std::fabs(s.step) < DBL_MIN && stop != start)
        if (auto exact = ExactSpacing::make(start, stop, endpoint ? num - 1 : num, s.step)) return generate({num}, *exact);
    return generate({num}, s);
}

Array logspace(double start, double stop, uint64_t num, double base) {
    Spaced s = linspace_spacing(num, true, start, stop);
    if (num == 1) return generate({1}, [=](size_t) { return std::pow(base, start); });
    return generate({num}, [=](size_t i) { return std::pow(base, s(i)); });
}

Array geomspace(double start, double stop, uint64_t num) {
    require_samples(num);
    if (num == 1) return generate({1}, [start](size_t) { return start; });
    double a = std::log(start), b = std::log(stop);
    Spaced s{a, (b - a) / double(num - 1)};
    return generate({num}, [=](size_t i) { return std::exp(s(i)); });
}

std::vector<Array> meshgrid(const std::vector<View>& inputs, bool matrix_indexing) {
    size_t n = inputs.size();
    // Cartesian indexing puts the second input's axis first.
    auto grid_axis = [&](size_t k) { return !matrix_indexing && n >= 2 && k < 2 ? 1 - k : k; };
    Shape grid(n, 0);
    for (size_t k = 0; k < n; ++k) grid[grid_axis(k)] = inputs[k].shape[0];
    creation_size(grid);
    std::vector<Array> out;
    out.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        size_t p = grid_axis(k);
        View line{inputs[k].ptr, Shape(n, 1), Strides(n, 0)};
        line.shape[p] = inputs[k].shape[0];
        line.strides[p] = inputs[k].strides[0];
        out.push_back(Array::from_view(line.broadcast_to(grid)));
    }
    return out;
}

}  // namespace tvk
