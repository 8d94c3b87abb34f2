// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "base/format.h"

namespace {

// The number texts every screen field and export line is built from.
struct NumberCase {
    // Names the row in a failure message, since several rows differ only in type or in the last
    // digit.
    const char* what;
    std::string text;
    const char* expected;
};

// The first place is a blank or the minus sign, and no zero stands before the point. A float keeps
// 7 significant digits and has E in its exponent, a double keeps 16 and has D. A number stays
// fixed while it fits that many digits: 1E-7 needs seven places after the point and is written
// out, 1.5E-7 would need eight and goes scientific.
TEST(FormatNumber, TableOfNumberTexts) {
    // Rounding to the kept digits comes before trailing zeros are dropped: 129.99998 becomes
    // 130.0000 and then 130. For 10000005 the first dropped digit is exactly 5 and rounds up to
    // 1.000001E+07, where rounding to even would give 1E+07. 0.099999994 keeps seven 9s, which
    // would take eight places after the point, so it goes scientific.
    const NumberCase cases[] = {
        {"int16_t 45 as a file line", number_item(int16_t{45}) + kCrLf, " 45 \r\n"},
        {"int16_t -1", format_number(int16_t{-1}), "-1"},
        {"int16_t 0", format_number(int16_t{0}), " 0"},
        {"int16_t -32768", format_number(int16_t{-32768}), "-32768"},
        {"int32_t 135500", format_number(int32_t{135500}), " 135500"},
        {"int32_t most negative", format_number(int32_t{INT32_MIN}), "-2147483648"},
        {"float 5513", format_number(5513.0f), " 5513"},
        {"float -65", format_number(-65.0f), "-65"},
        {"float 0.5", format_number(0.5f), " .5"},
        {"float -0.05", format_number(-0.05f), "-.05"},
        {"float 1.41", format_number(1.41f), " 1.41"},
        {"float 2/3", format_number(2.0f / 3.0f), " .6666667"},
        {"float 2277.123", format_number(2277.123f), " 2277.123"},
        {"float ten million", format_number(1e7f), " 1E+07"},
        {"float 1E-4", format_number(1e-4f), " .0001"},
        {"float 1E-7", format_number(1e-7f), " .0000001"},
        {"float 1.5E-7", format_number(1.5e-7f), " 1.5E-07"},
        {"float 1E-8", format_number(1e-8f), " 1E-08"},
        {"double 1024", format_number(1024.0), " 1024"},
        {"double 1E+20", format_number(1e20), " 1D+20"},
        // Around the edges of the rule.
        {"float zero", format_number(0.0f), " 0"},
        {"float negative zero", format_number(-0.0f), " 0"},
        {"float seven-digit integer stays fixed", format_number(1234567.0f), " 1234567"},
        {"float 9999999 stays fixed", format_number(9999999.0f), " 9999999"},
        {"float eight digits go scientific", format_number(12345678.0f), " 1.234568E+07"},
        {"float first dropped digit 5 rounds up", format_number(10000005.0f), " 1.000001E+07"},
        {"float carry through 9s", format_number(0.29999998f), " .3"},
        {"float carry to a round number", format_number(1.9999999f), " 2"},
        {"float carry into the tens", format_number(129.99998f), " 130"},
        {"float seven 9s after the point go scientific", format_number(0.099999994f), " 9.999999E-02"},
        {"float 0.1 rounded to 7 digits", format_number(0.1f), " .1"},
        {"float 5538.287", format_number(5538.287f), " 5538.287"},
        {"float 137200/1200", format_number(137200.0f / 1200.0f), " 114.3333"},
        {"float negative scientific", format_number(-2.5e-9f), "-2.5E-09"},
        {"float large exponent", format_number(3e38f), " 3E+38"},
        {"float smallest subnormal", format_number(1.4e-45f), " 1.401298E-45"},
        {"double 0.1", format_number(0.1), " .1"},
        {"double sample rate", format_number(5538.287109375), " 5538.287109375"},
        {"double 2/3", format_number(2.0 / 3.0), " .6666666666666666"},
        {"double 1E+15 fixed", format_number(1e15), " 1000000000000000"},
        {"double 1E+16 scientific", format_number(1e16), " 1D+16"},
        {"double three-digit exponent", format_number(1e-300), " 1D-300"},
        {"double -1E+100", format_number(-1e100), "-1D+100"},
        {"double 1E-16 fixed", format_number(1e-16), " .0000000000000001"},
        {"double 1E-17 scientific", format_number(1e-17), " 1D-17"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.what;
}

// The blank in front belongs to the number's sign place and the one behind is added, so 37.5 has
// both and -7 only the second.
TEST(FormatNumber, NumberItemAddsOneBlank) {
    EXPECT_EQ(number_item(37.5f), " 37.5 ");
    EXPECT_EQ(number_item(int32_t{-7}), "-7 ");
}

// A text and the value read from its start. The reader reports no errors, so a text without a
// number expects 0.
struct ReadCase {
    const char* text;
    double expected;
};

// Reading stops at the first character that cannot continue the number, which lets a value be read
// with the next key still behind it.
TEST(ReadNumber, TableOfTexts) {
    // In "5 DEC=2" the blank is skipped, so D follows the 5 directly; but E is neither sign nor
    // digit, so D starts no exponent and 5 remains. "1.5E 3" is 1500 by the same skipping, while
    // "&H 1" gives 0, as blanks are not skipped after &H. A bare & means octal: &17 is 8 + 7 = 15,
    // and &18 stops before the 8 and gives 1.
    const ReadCase cases[] = {
        {"5513 LM=10", 5513},
        {"-80 IN=2", -80},
        {"&h1F", 31},
        {"&H220", 544},
        {"X12", 0},
        {"1.5E3", 1500},
        {"5 DEC=2", 5},
        // Blanks and line ends inside a number are skipped.
        {"12 5", 125},
        {"1\t2\r3\n4", 1234},
        {" \t\n42", 42},
        {"- 5", -5},
        {"+7", 7},
        // One point only; the second one ends the number.
        {"1.2.3", 1.2},
        {".5", 0.5},
        {"5.", 5},
        {".", 0},
        {"", 0},
        {"-", 0},
        // Exponents: E or D in either case, only with a sign or digit after them.
        {"2e2", 200},
        {"2d-2", 0.02},
        {"2D+3", 2000},
        {"2E", 2},
        {"2EX", 2},
        {"135500 DBMIN=-80", 135500},
        {"1.5E 3", 1500},
        {"1E+", 1},
        // Hexadecimal and octal.
        {"&HFF rest", 255},
        {"&Hff", 255},
        {"&H 1", 0},
        {"&O17", 15},
        {"&o17", 15},
        {"&17", 15},
        {"&18", 1},
        {"&", 0},
        {"&HG", 0},
        // Overflow and underflow do not fail.
        {"1E999", HUGE_VAL},
        {"-1E999", -HUGE_VAL},
        {"1E-999", 0},
        {"0.000000000000000000001E-310", 0},
    };
    // Compared exactly, which also works for the overflow rows, as an infinity equals itself.
    for (const auto& c : cases) EXPECT_EQ(read_number(c.text), c.expected) << "'" << c.text << "'";
}

// The compiler rounds its literals to the nearest double, so exact equality demands the same of
// read_number. Building the value digit by digit with repeated multiplying or dividing can miss
// the last bit.
TEST(ReadNumber, ConvertsDecimalsCorrectlyRounded) {
    EXPECT_EQ(read_number("5538.287"), 5538.287);
    EXPECT_EQ(read_number("0.1"), 0.1);
    EXPECT_EQ(read_number("-32.5"), -32.5);
    EXPECT_EQ(read_number("137200"), 137200.0);
}

struct ClockCase {
    // Filled in the order hours, minutes, seconds, hundredths.
    TimeOfDay time;
    const char* expected;
};

// From 50 hundredths on the time goes up one second, and the carry runs through minutes and hours:
// 09:59:59.99 becomes 10:00:00. The hours do not wrap, so half a second before midnight reads
// 24:00:00, not 00:00:00.
TEST(ClockText, RoundsSecondsByHundredths) {
    const ClockCase cases[] = {
        {{9, 5, 7, 49}, "09:05:07"},
        {{9, 5, 59, 50}, "09:06:00"},
        {{9, 5, 7, 50}, "09:05:08"},
        {{0, 0, 0, 0}, "00:00:00"},
        {{9, 59, 59, 99}, "10:00:00"},
        {{23, 59, 59, 50}, "24:00:00"},
        {{23, 59, 59, 49}, "23:59:59"},
        {{12, 34, 56, 0}, "12:34:56"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clock_text(c.time), c.expected)
            << c.time.hours << ":" << c.time.minutes << ":" << c.time.seconds << "." << c.time.hundredths;
}

// Positions count from 1, and a length past the end is cut instead of failing. Case changes touch
// only the letters A to Z, so bytes above 127 pass unchanged, and trim_left stops at a tab because
// it removes blanks only.
TEST(TextOperations, EdgeRules) {
    struct Case {
        const char* what;
        std::string got;
        std::string expected;
    };
    // Eight letters, so 8 is the last valid start for substring and 9 the first beyond the end.
    const std::string t = "moravine";
    const Case cases[] = {
        {"left part", left_part(t, 3), "mor"},
        {"left part, n = length", left_part(t, 8), t},
        {"left part, n past the end", left_part(t, 100), t},
        {"left part, n = 0", left_part(t, 0), ""},
        {"right part", right_part(t, 3), "ine"},
        {"right part, n past the end", right_part(t, 100), t},
        {"right part, n = 0", right_part(t, 0), ""},
        {"substring", substring(t, 2, 3), "ora"},
        {"substring from 1", substring(t, 1, 1), "m"},
        {"substring, count past the end", substring(t, 6, 100), "ine"},
        {"substring, start at the last byte", substring(t, 8, 1), "e"},
        {"substring, start beyond the end", substring(t, 9, 1), ""},
        {"substring, count 0", substring(t, 2, 0), ""},
        {"lower case leaves bytes above 127", lower_case("AbZ@[\x84\x8E\xF8"), "abz@[\x84\x8E\xF8"},
        {"upper case leaves bytes above 127", upper_case("aBz`{\x84\x94\x81"), "ABZ`{\x84\x94\x81"},
        {"trim left blanks only", trim_left("  \tx "), "\tx "},
        {"trim left all blanks", trim_left("   "), ""},
        {"trim left nothing to do", trim_left("x"), "x"},
        {"blanks", blanks(3), "   "},
        {"blanks 0", blanks(0), ""},
        {"character 65", character(65), "A"},
        {"character 248", character(248), "\xF8"},
        {"fit width pads", fit_width("ab", 5), "ab   "},
        {"fit width cuts", fit_width("abcdef", 4), "abcd"},
        {"fit width exact", fit_width("abcd", 4), "abcd"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    // Checked by size and byte, because a "\0" literal turned into a string would end at once and
    // come out empty.
    EXPECT_EQ(character(0).size(), 1u);
    EXPECT_EQ(character(0)[0], '\0');
}

TEST(TextOperations, FindAndCode) {
    struct Case {
        const char* text;
        const char* pattern;
        long expected;
    };
    const Case cases[] = {
        {"DBMIN=-80", "IN=", 4},
        {"NULLAHE=2", "AHE=", 5},
        {"abcabc", "c", 3},
        {"abc", "x", 0},
        {"", "x", 0},
        {"", "", 0},
        {"abc", "", 1},
        {"ab", "abc", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(find_text(c.text, c.pattern), c.expected) << c.text << " / " << c.pattern;
    EXPECT_EQ(code_of("A"), 65);
    // The first byte counts as unsigned, so \xF8 is 248 and not -8. The escape ends before the x,
    // which is no hexadecimal digit.
    EXPECT_EQ(code_of("\xF8x"), 248);
    // Built from a count and a character, since a literal starting with a zero byte would give an
    // empty string.
    EXPECT_EQ(code_of(std::string(1, '\0') + "\x86"), 0);
    EXPECT_EQ(code_of(character(255)), 255);
}

}  // namespace
