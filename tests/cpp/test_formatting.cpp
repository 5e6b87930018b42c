/*
 * Pins down the text an array is laid out as and the texts of single numbers. The layout tests
 * give format_array a cell that hands out listed strings, so the test decides every width and
 * blank, and compare the whole result with a literal or with the sequential layout. The number
 * tests call the writers directly and compare with literals or with the standard library's
 * conversion.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formatting/element_texts.h"
#include "formatting/format_array.h"
#include "formatting/renderers.h"
#include "formatting/number_text.h"

using namespace tvk;

namespace {

// Cells given as a list of texts, laid out as they are (no common width).
struct ListCell {
    std::vector<std::string> texts;
    // npos means not yet computed. The value is cached from a const method, hence mutable, and
    // texts added after the first max_width call would not be counted.
    mutable size_t widest = std::string::npos;
    size_t max_width() const {
        if (widest == std::string::npos) {
            widest = 0;
            for (const auto& t : texts) widest = std::max(widest, t.size());
        }
        return widest;
    }
    // Writes cell i at out, without a terminator, and returns its length.
    size_t operator()(size_t i, char* out) const {
        // The checked at() comes first, so a layout that asks for a cell beyond the list throws
        // instead of reading stray memory.
        texts.at(i).copy(out, texts[i].size());
        return texts[i].size();
    }
};

std::string shortest_positional(double x) {
    char buf[NUMBER_TEXT_MAX];
    return std::string(buf, write_shortest_positional(x, buf));
}
std::string shortest_exponent(double x) {
    char buf[NUMBER_TEXT_MAX];
    return std::string(buf, write_shortest_exponent(x, buf));
}

}  // namespace

TEST(FormatArray, CellsOfDifferentWidthsWrapBeforeTheLimit) {
    // Width 12, separator " ": the wrap limit is 11; the indent counts towards it.
    ListCell cell{{"aaaa", "bb", "cccc", "d", "eeeeeeeeeeeeee", "f"}};
    // "[aaaa bb" takes 8 characters and " cccc" would make 13, past 11, so the line breaks there.
    // The 14-character cell fits on no line and is put whole on one of its own.
    EXPECT_EQ(format_array(Shape{6}, " ", 12, cell, " ").str(), "[aaaa bb\n cccc d\n eeeeeeeeeeeeee\n f]");
}

TEST(FormatArray, TrailingWhiteSpaceGoesOnlyAtLineBreaks) {
    // A wrapped line loses the separator's and the cell's trailing blanks; the last line keeps them.
    ListCell cell{{"a  ", "b  ", "c  "}};
    // The limit is 5: "[a  " and the separator fill it, so b wraps. The blanks after a go with the
    // break, those after b stay before the bracket.
    EXPECT_EQ(format_array(Shape{2}, " ", 6, cell, " ").str(), "[a\n b  ]");
    // Only the blank after the comma ends the line here; the cell's own blanks stand before the
    // comma and stay.
    EXPECT_EQ(format_array(Shape{3}, " ", 8, cell, ", ").str(), "[a  ,\n b  ,\n c  ]");
    ListCell blocks{{"1", "2", "3", "4"}};
    // Between rows the separator loses its trailing blank, and the two-character indent follows
    // the line feed.
    EXPECT_EQ(format_array(Shape{2, 2}, "  ", 75, blocks, ", ").str(), "[[1, 2],\n  [3, 4]]");
}

TEST(FormatArray, EmptyAndZeroDimensionalShapes) {
    ListCell none{{}};
    EXPECT_EQ(format_array(Shape{0}, " ", 75, none, " ").str(), "[]");
    // With a leading axis of 0 there are no rows to bracket, whatever the later axes are.
    EXPECT_EQ(format_array(Shape{0, 3}, " ", 75, none, " ").str(), "[]");
    EXPECT_EQ(format_array(Shape{2, 0}, " ", 75, none, " ").str(), "[[]\n []]");
    // Blocks of two dimensions are set apart by one more line feed than rows, even when they are
    // empty.
    EXPECT_EQ(format_array(Shape{2, 0, 3}, " ", 75, none, " ").str(), "[[]\n\n []]");
    ListCell one{{"42"}};
    // Without axes there are no brackets, just the bare cell.
    EXPECT_EQ(format_array(Shape{}, " ", 75, one, " ").str(), "42");
    EXPECT_EQ(format_array(Shape{1}, " ", 0, one, " ").str(), "[42]");  // no limit left: one cell per line
}

TEST(FormatArray, ParallelLayoutOfLargeArraysIsTheSequentialOne) {
    // Cells of uneven widths, so that rows wrap at different places in every block.
    for (const Shape& shape : {Shape{300, 300}, Shape{2, 40000}, Shape{7, 150, 70}, Shape{70000, 1}, Shape{3, 5, 7, 700}}) {
        size_t n = checked_size(shape);
        ListCell cell;
        // 7919 leaves 2 on division by 13, so the widths run 1, 3, 5 up to 13, then 2, 4 and so
        // on, taking each value from 1 to 13 once in 13 cells.
        for (size_t i = 0; i < n; ++i) cell.texts.push_back(std::string(1 + (i * 7919) % 13, char('a' + i % 26)));
        std::string expect = layout_detail::format_sequential(shape, " ", 75, cell, " ").str();
        EXPECT_EQ(format_array(shape, " ", 75, cell, " ").str(), expect) << shape_text(shape);
        EXPECT_EQ(format_array(shape, "  ", 40, cell, ", ").str(),
                  layout_detail::format_sequential(shape, "  ", 40, cell, ", ").str());
    }
}

TEST(FormatArray, EmptyArraysWithMoreBracketsThanMemoryAreRefused) {
    ListCell none{{}};
    // Each of the 2^50 empty rows needs its own pair of brackets, so the text would pass 2^51
    // characters.
    EXPECT_THROW(format_array(Shape{size_t(1) << 50, 0}, " ", 75, none, " "), std::bad_alloc);
    // Here the 2^80 pairs overflow a 64-bit count, which must not wrap round to a small size that
    // looks possible.
    EXPECT_THROW(format_array(Shape{size_t(1) << 40, size_t(1) << 40, 0, 5}, " ", 75, none, " "), std::bad_alloc);
    EXPECT_EQ(format_array(Shape{0, size_t(1) << 50}, " ", 75, none, " ").str(), "[]");
    // Few brackets but long gaps: 2^34 blocks of 34 dimensions, each gap between two of
    // them dozens of line feeds and spaces, over a terabyte of text in all.
    Shape deep;
    deep.resize(35, 2);
    deep[34] = 0;
    EXPECT_THROW(format_array(deep, " ", 75, none, " "), std::bad_alloc);
    // The refusal counts every character an empty array's text would have.
    for (const Shape& shape : {Shape{3, 0}, Shape{2, 3, 0}, Shape{2, 1, 2, 0, 4}, Shape{4, 2, 3, 1, 0}, Shape{0}}) {
        // The indent and the separator both enter the gaps between rows, so the count is checked
        // with two lengths of each. The separator is passed without its trailing blank, as it
        // stands at a line break.
        for (auto [indent, separator] : {std::pair{" ", " "}, std::pair{"  ", ", "}})
            EXPECT_EQ(layout_detail::structure_length(shape, std::strlen(indent),
                                                      layout_detail::without_trailing_space(separator).size()),
                      format_array(shape, indent, 75, none, separator).size())
                << shape_text(shape);
    }
}

TEST(RightAlignedCell, WidthBeyondTheLimitIsAFault) {
    Array a = Array::from_vector({1}, {1.0});
    // Every element's text is a single x, so just the requested width decides whether the cell is
    // accepted.
    auto texts = ElementTexts::make(a.view(), [](double, char* out) { out[0] = 'x'; return size_t(1); });
    EXPECT_NO_THROW(RightAlignedCell(texts, RightAlignedCell::WIDTH_LIMIT));
    EXPECT_THROW(RightAlignedCell(texts, RightAlignedCell::WIDTH_LIMIT + 1), Fault);
}

TEST(NumberText, ShortestTexts) {
    struct Case {
        double x;
        const char* positional;
        const char* exponent;
    };
    // A null positional text skips that comparison; those texts run to hundreds of characters. The
    // one for 5e-324 is built after the loop.
    const Case cases[] = {
        {2.5, "2.5", "2.5e0"},         {1e-7, "0.0000001", "1e-7"},  {1e20, "100000000000000000000", "1e20"},
        {1e8, "100000000", "1e8"},     {1001.0, "1001", "1.001e3"},  {-1.5e10, "-15000000000", "-1.5e10"},
        {0.0, "0", "0e0"},             {-0.0, "-0", "-0e0"},         {1.5e-5, "0.000015", "1.5e-5"},
        {123.456, "123.456", "1.23456e2"}, {5e-324, nullptr, "5e-324"}, {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
    };
    for (const Case& c : cases) {
        if (c.positional) {
            EXPECT_EQ(shortest_positional(c.x), c.positional) << c.x;
        }
        EXPECT_EQ(shortest_exponent(c.x), c.exponent) << c.x;
    }
    // The 5 stands at the 324th decimal, after 323 zeros, so the buffer must hold 326 characters.
    EXPECT_EQ(shortest_positional(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(NumberText, PositionalTextIsTheCorrectlyRoundedExactValue) {
    // The writer's integer fast path against the standard library's exact conversion,
    // over magnitudes on both sides of every cut-over, exact halves and subnormals.
    std::mt19937_64 rng(11);
    std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.001953125, 2.5e-8, 5e-9, 1e-9, -1e-9,
                                  9.999999995, 5e-324, 2.2250738585072014e-308, 4503599627370495.5,
                                  9007199254740991.0, 9007199254740992.0, 1e18, 1e300};
    for (int i = 0; i < 200000; ++i) {
        // Exponents run from -90 to 49 and m is below 1, so the values reach from far under the
        // last printed decimal to just under 2^49.
        int exponent = int(rng() % 140) - 90;
        double m = double(rng() >> 11) / double(uint64_t(1) << 53);
        values.push_back(std::ldexp(m, exponent) * ((rng() & 1) ? 1 : -1));
        // Such a value over 2^k ends in a 5 at decimal k + 1, an exact tie when k decimals are
        // asked for: 0.5 / 8 = 0.0625 is halfway at three.
        values.push_back(std::ldexp(double(rng() % 4096) + 0.5, -int(rng() % 40)));  // many exact halves
    }
    char got[NUMBER_TEXT_MAX], want[NUMBER_TEXT_MAX];
    for (double x : values) {
        for (int decimals : {0, 1, 3, 8, 12, 15}) {
            size_t n = write_positional(x, decimals, got);
            // to_chars writes no terminator, so the text is taken from the buffer's start up to
            // the returned end.
            char* end = std::to_chars(want, want + sizeof want, x, std::chars_format::fixed, decimals).ptr;
            // Comparing texts also checks the sign of -0.0. The assertion stops at the first
            // mismatch, as the loops make over two million comparisons.
            ASSERT_EQ(std::string(got, n), std::string(want, end)) << x << " with " << decimals;
        }
    }
}

TEST(NumberText, SplitExponentText) {
    struct Case {
        const char* text;
        const char* int_part;
        const char* frac_part;
        int32_t exponent;
    };
    // The sign stays with the integer part, and a missing fraction is an empty text. An exponent
    // that is absent, has no digits or does not fit 32 bits reads as 0.
    const Case cases[] = {
        {"1.5e-5", "1", "5", -5}, {"-1e8", "-1", "", 8},   {"2.25", "2", "25", 0},
        {"7", "7", "", 0},        {"3.1e+12", "3", "1", 12}, {"4e99999999999", "4", "", 0},  // unreadable: 0
        {"5e", "5", "", 0},
    };
    for (const Case& c : cases) {
        ExponentParts p = split_exponent_text(c.text);
        EXPECT_EQ(p.int_part, c.int_part) << c.text;
        EXPECT_EQ(p.frac_part, c.frac_part) << c.text;
        EXPECT_EQ(p.exponent, c.exponent) << c.text;
    }
}
