// Text read in chunks: any chunk size gives what the whole text in one chunk gives (lines,
// characters, "\r\n" pairs, lone "\r", delimiters and numbers cut anywhere), and a long
// line is checked for an interrupt between its chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/interrupt.h"
#include "io/text.h"

using namespace tvk;

namespace {

// The result as text: the shape and the bits of every value, or the error.
std::string outcome(std::string_view text, const std::optional<std::string>& delimiter, uint64_t skiprows,
                    size_t chunk_bytes) {
    try {
        Array a = parse_text(text, delimiter, skiprows, chunk_bytes);
        std::string s = "shape";
        for (size_t d : a.shape()) s.append(" ").append(std::to_string(d));
        s += ":";
        for (double v : a.to_vector()) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            s.append(" ").append(std::to_string(bits));
        }
        return s;
    } catch (const ShapeError& e) {
        return std::string("ShapeError ") + shape_kind_name(e.kind);
    } catch (const Error& e) {
        return std::string("Error ") + e.what();
    }
}

const std::string LONG_DIGITS = "0." + std::string(5000, '0') + "1e5000";  // longer than a chunk and its room
const std::string LONG_WORD = std::string(300, 'x');                    // a cell that cannot become a number
std::string repeated(std::string_view s, int n) {
    std::string out;
    while (n-- > 0) out += s;
    return out;
}
const std::string WIDE_SPACES = repeated("\xE3\x80\x80", 30);  // U+3000, three bytes each

struct Case {
    std::string text;
    std::optional<std::string> delimiter;
    uint64_t skiprows = 0;
};

const std::vector<Case> CASES = {
    {"1.5e0 -2.25e-1\r\n3e0\t4e0\r\n# 5 6\n\n  7e0 \xC2\xA0 8e0\n"},
    {"\xEF\xBB\xBF" "1 2\n3 4"},                        // a byte-order mark, no closing line feed
    {"\xEF\xBB" "1\n"},                                 // the start of one only: not UTF-8
    {"1\xE3\x80\x80" "2\xE2\x80\xA9" "3\n4 5 6\n"},     // white space of three bytes between cells
    {"h\xFF\xFE\n1 2\n\xC3\xA9\n", std::nullopt, 2},    // skipped lines are not looked at
    {"1 2\n3 \xC3\xA9 x \xFF\n"},                       // a line that is not UTF-8: that error first
    {"1 2\n3 x\n\xFF\n"},                               // the earlier line's error first
    {"1 2 3\n4 5\n"},
    {"1 2\n3 4 5\n"},
    {"inf -Infinity +nan 1e999 -1e-999 .5 5.\n"},
    {"1 " + LONG_DIGITS + "\n"},
    {"1 " + LONG_WORD + "\n2 \xFF\n"},
    {"1 " + LONG_WORD + "\n2 3\n"},
    {"1,2,3\n4,5,6\n"},                                 // the delimiter not given: one cell
    {"1,2,3\r\n4,,6\r\n", ","},
    {"1,2,\n", ","},
    {"1,2,", ","},                                      // an empty last cell at the end of the text
    {"1 :: 2 ::3\n4::5::6\n", "::"},
    {"1 , 2 , \n", " , "},
    {" 1 2 \n3  4\n", " "},                             // a delimiter of white space
    {"1 2 \t \n", " "},
    {"1\r2\r\n3\r4\r\n", "\r"},
    {"1\xC3\xA9" "2\xC3\xA9\n", "\xC3\xA9"},
    {"1\xE3\x80\x80" "2 \xE3\x80\x80\n", "\xE3\x80\x80"},
    {"1;;2" + WIDE_SPACES + ";;3\n", ";;"},            // a long cell whose closing white space is cut
    {"1a\nb2\n", "a\nb"},                               // a delimiter no line can hold
    {"1 " + LONG_WORD + " ,2\n", ","},
    {LONG_DIGITS + "," + LONG_DIGITS + "\n", ","},
    {"12 3\n4 56\n", ""},                               // every character a cell
    {"1 \xC3\xA9\n", ""},
    {"#1\n 2\xE3\x80\x80" "3\n", ""},
    {"", std::nullopt},
    {"\n\n  \n# only comments\n"},
    {"1.5 2\r3 4\r5 6\r"},                              // lines ended by a lone carriage return
    {"1 2\r\r\n3 4\r\n\r5 6"},                           // blank lines among them
    {"h\rx\xFF\r\n1 2\r3 4", std::nullopt, 2},           // skipped lines ended by one
    {"#c\r1 x\r2\n"},
    {"1,2\r3,4\r", ","},
    {" 1 2 \r3 4 \r", " "},
    {"12\r34\r", ""},
};

TEST(TextChunks, EveryChunkSizeGivesTheWholeTextResult) {
    for (const Case& c : CASES) {
        std::string whole = outcome(c.text, c.delimiter, c.skiprows, c.text.size() + 1);
        for (size_t chunk : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 17, 31, 64, 97, 4099})
            EXPECT_EQ(outcome(c.text, c.delimiter, c.skiprows, chunk), whole)
                << "chunk " << chunk << ", delimiter " << (c.delimiter ? "'" + *c.delimiter + "'" : "None") << ", text "
                << c.text.substr(0, 80);
    }
}

TEST(TextChunks, WholeTextResults) {
    // A few of the cases above as they must read, so that a fault of every chunk size shows.
    EXPECT_EQ(outcome("1,2,", ",", 0, 2), "Error Line 1, column 3: '' is not a number");
    EXPECT_EQ(outcome(" 1 2 \n3  4\n", " ", 0, 3), "Error Line 2, column 2: '' is not a number");
    EXPECT_EQ(outcome("1 , 2 , \n", " , ", 0, 4), "Error Line 1, column 2: '2 ,' is not a number");
    EXPECT_EQ(outcome("1 2\n3 \xC3\xA9 x \xFF\n", std::nullopt, 0, 5), "Error stream did not contain valid UTF-8");
    EXPECT_EQ(outcome("1 " + LONG_WORD + "\n2 3\n", std::nullopt, 0, 7),
              "Error Line 1, column 2: '" + LONG_WORD.substr(0, 40) + "...' is not a number");
    EXPECT_EQ(outcome("1\xE3\x80\x80" "2\xE2\x80\xA9" "3\n4 5 6\n", std::nullopt, 0, 1), outcome("1 2 3\n4 5 6\n", std::nullopt, 0, 1));
    // A lone "\r" ends a line as "\n" and "\r\n" do: the same rows and the same line numbers.
    EXPECT_EQ(outcome("1.5 2\r3 4\r5 6\r", std::nullopt, 0, 1), outcome("1.5 2\n3 4\n5 6\n", std::nullopt, 0, 1));
    EXPECT_EQ(outcome("1 2\r\r\n3 4\r\n\r5 6", std::nullopt, 0, 1), outcome("1 2\n\n3 4\n\n5 6", std::nullopt, 0, 1));
    EXPECT_EQ(outcome("h\rx\xFF\r\n1 2\r3 4", std::nullopt, 2, 1), outcome("1 2\n3 4", std::nullopt, 0, 1));
    EXPECT_EQ(outcome("#c\r1 x\r2\n", std::nullopt, 0, 1), "Error Line 2, column 2: 'x' is not a number");
    // A delimiter holding a line end splits nothing: no line holds it.
    EXPECT_EQ(outcome("1\r2\r\n3\r4\r\n", "\r", 0, 1), outcome("1\n2\n3\n4\n", std::nullopt, 0, 1));
}

// A hook that counts the checks and raises at the `raise_at`th.
int asked = 0, raise_at = 0;
bool counting_hook() { return ++asked == raise_at; }

class TextInterrupts : public ::testing::Test {
protected:
    void SetUp() override {
        asked = 0;
        raise_at = 0;
        set_interrupt_hook(counting_hook);
    }
    void TearDown() override { set_interrupt_hook(nullptr); }
};

TEST_F(TextInterrupts, OneLongLineIsCheckedBetweenItsChunks) {
    std::string line;
    for (int i = 0; i < 200000; ++i) line += std::to_string(i) + ".25 ";
    for (std::optional<std::string> delimiter : {std::optional<std::string>{}, std::optional<std::string>{" "}}) {
        SetUp();
        size_t chunk = 4096 + 7;
        Array a = parse_text(line, delimiter, 0, chunk);
        EXPECT_EQ(a.size(), 200000u) << "a delimiter among the closing white space splits nothing";
        EXPECT_GE(asked, int(line.size() / chunk)) << "a check between every two chunks";
        raise_at = asked / 2;
        asked = 0;
        EXPECT_THROW(parse_text(line, delimiter, 0, chunk), Interrupted);
        EXPECT_EQ(asked, raise_at) << "the load ends at the check that raised";
    }
}

}  // namespace
