/*
 * Joins the stored element texts to the layout engine: the cell borrows the texts, which must
 * outlive it, and its width is checked before any layout.
 */
#include "formatting/element_texts.h"

namespace tvk {

RightAlignedCell::RightAlignedCell(const ElementTexts& texts, size_t width) : texts_(texts), width_(width) {
    if (width > WIDTH_LIMIT) fault("Formatting argument out of range");
}

RenderedText format_right_aligned(const Shape& shape, const ElementTexts& texts) {
    if (shape.empty()) return RenderedText::of(texts[0]);
    return format_array(shape, " ", FORMAT_LINE_WIDTH, RightAlignedCell(texts, std::max(texts.longest(), size_t(1))),
                        " ");
}

}  // namespace tvk
