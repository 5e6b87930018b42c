/*
 * Chooses between row-major and column-major storage for a new result and allocates it. Each
 * traversal is classed from its shape and steps, the classes are combined into one yes or no, and
 * allocation takes such a flag. Ties fall to row-major.
 */
#include "core/layout.h"

#include <algorithm>

namespace tvk {

// Walks the axes from the fastest (the last for row-major, the first for column-major).
bool contiguous_steps(const Shape& shape, const Strides& strides, bool column_major) {
    size_t nd = shape.size();
    size_t step = 1;
    for (size_t j = 0; j < nd; ++j) {
        size_t i = column_major ? j : nd - 1 - j;
        // An axis of length 1 is never stepped along, so its stride may hold anything.
        if (shape[i] != 1 && strides[i] != ptrdiff_t(step)) return false;
        step *= shape[i];
    }
    return true;
}

namespace {

struct OrderClass {
    bool row, col;
    int score;
};

OrderClass classify(const Shape& shape, const Strides& strides) {
    size_t nd = shape.size();
    if (nd == 0) return {true, true, 0};
    size_t longer = 0;
    bool empty = false;
    for (size_t d : shape) {
        longer += d > 1;
        empty = empty || d == 0;
    }
    // With at most one axis longer than 1 both orders coincide, so such an operand votes for
    // neither.
    if (empty || contiguous_steps(shape, strides, false)) return longer <= 1 ? OrderClass{true, true, 0} : OrderClass{true, false, 2};
    if (nd == 1) return {false, false, 0};
    if (contiguous_steps(shape, strides, true)) return {false, true, -2};
    if (shape[0] > 1 && strides[0] == 1) return {false, false, -1};
    if (shape[nd - 1] > 1 && strides[nd - 1] == 1) return {false, false, 1};
    return {false, false, 0};
}

}  // namespace

bool lockstep_column_major(std::initializer_list<Traversal> traversals) {
    bool all_row = true, all_col = true;
    int score = 0;
    for (const Traversal& t : traversals) {
        OrderClass c = classify(*t.shape, *t.strides);
        all_row = all_row && c.row;
        all_col = all_col && c.col;
        score += c.score;
    }
    // One row-major and one column-major operand sum to 2 - 2 = 0, giving row-major; column-major
    // against a last-axis lean gives -2 + 1 = -1, so column-major.
    return !all_row && (all_col || score < 0);
}

// Unsigned steps, as for row-major ones: an empty array's other lengths may multiply
// beyond the signed range, and nothing reads its steps.
Strides column_major_strides(const Shape& shape) {
    Strides s(shape.size(), 0);
    size_t step = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
        s[i] = ptrdiff_t(step);
        // A zero length counts as 1: shape {2, 0, 3} gets steps 1, 2, 2.
        step *= std::max<size_t>(shape[i], 1);
    }
    return s;
}

Array uninitialized_in_order(const Shape& shape, bool column_major) {
    if (!column_major) return Array::uninitialized(shape);
    size_t n = checked_size(shape);
    return Array(Storage::uninitialized(n), shape, column_major_strides(shape), 0);
}

}  // namespace tvk
