// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "gfx_screen.h"

namespace {

// Draws text on a 640-pixel screen filled with kPaper and checks the result pixel by pixel.
// load_font fills the glyph rows in st.glyphs, draw_text paints one 8 x 8 cell per character from
// them, and get_pixel reads it back. A cell is opaque: set bits take the ink and unset bits turn
// black, so a pixel still in kPaper was not drawn. The font must be loaded before a test replaces
// glyph rows, as loading writes them.
const Rgb kPaper{7, 77, 177};  // a colour text never draws
const Rgb kInk{10, 120, 240};

// Number of pixels that do not have the paper colour.
long drawn_pixels(GfxScreen& s) {
    long n = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) n += !(get_pixel(s.st.screen, x, y) == kPaper);
    return n;
}

struct TextScreen : GfxScreen {
    TextScreen() : GfxScreen(640) {
        load_font(st);
        fill(kPaper);
        // Filling marks the screen changed through its pixel writes; counting restarts here so a
        // test sees only its own drawing.
        fake.changes = 0;
    }
};

TEST(Text, CaptureTakesCodes32To255AndLeavesTheControlCodesBlank) {
    TextScreen s;
    uint8_t expected[256][8];
    fake_glyphs(expected);
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 8; ++y) EXPECT_EQ(s.st.glyphs.rows[c][y], c < 32 ? 0 : expected[c][y]) << c << "," << y;
}

TEST(Text, CaptureWithoutAFontEndsTheStartUpNamingThePackage) {
    FakePlatform fake;
    fake.font_ok = false;
    Station st(fake);
    int status = -1;
    try {
        load_font(st);
    } catch (const ProgramEnd& end) {
        status = end.status;
    }
    // -1 would mean that no ProgramEnd was thrown, 0 that the program ended as if successful.
    EXPECT_NE(status, -1);
    EXPECT_NE(status, 0);
    ASSERT_EQ(fake.console.size(), 1u);
    EXPECT_NE(fake.console[0].find("console-setup-linux"), std::string::npos) << fake.console[0];
    EXPECT_NE(fake.console[0].find("font missing"), std::string::npos) << fake.console[0];
}

TEST(Text, EmptyTextWritesNothing) {
    TextScreen s;
    draw_text(s.st.screen, "", 8, 8, kInk);
    EXPECT_EQ(s.fake.changes, 0);
    EXPECT_EQ(drawn_pixels(s), 0);
}

TEST(Text, GlyphBitsRunFromTheLeftmostPixelAndUnsetPixelsAreBlack) {
    TextScreen s;
    for (int y = 0; y < 8; ++y) {
        // Bit 7 is the leftmost pixel, so 128 >> y sets only column y of row y.
        s.st.glyphs.rows['A'][y] = static_cast<int16_t>(128 >> y);  // a diagonal from the top left
        s.st.glyphs.rows['B'][y] = static_cast<int16_t>(y == 0 ? 0x81 : 0);
    }
    draw_text(s.st.screen, "AB", 16, 24, kInk);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(get_pixel(s.st.screen, 16 + x, 24 + y), x == y ? kInk : Rgb{}) << "A " << x << "," << y;
            const bool b_set = y == 0 && (x == 0 || x == 7);
            EXPECT_EQ(get_pixel(s.st.screen, 24 + x, 24 + y), b_set ? kInk : Rgb{}) << "B " << x << "," << y;
        }
    // Ink and black both differ from the paper, so two cells count 2 x 64 = 128 pixels whatever
    // their bits.
    EXPECT_EQ(drawn_pixels(s), 2 * 64);
}

TEST(Text, SpaceBlanksItsCell) {
    TextScreen s;
    draw_text_white(s.st.screen, " ", 40, 16);
    for (int y = 16; y < 24; ++y)
        for (int x = 40; x < 48; ++x) EXPECT_EQ(get_pixel(s.st.screen, x, y), Rgb{}) << x << "," << y;
    EXPECT_EQ(drawn_pixels(s), 64);
}

TEST(Text, ControlCodesDrawBlackCells) {
    TextScreen s;
    draw_text(s.st.screen, std::string("\x01\x1f", 2), 0, 0, kInk);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(get_pixel(s.st.screen, x, y), Rgb{});
}

TEST(Text, CellAtTheRightEdgeCoversItsEightColumns) {
    TextScreen s;
    // With 640 columns left is 616 and the cell covers columns 616 to 623; set or unset, no pixel
    // in it keeps the paper colour.
    const int left = s.width() - 24;
    draw_text(s.st.screen, "\xdb", left, 8, kInk);
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x) {
            const bool inside = x >= s.width() - 24 && x <= s.width() - 17 && y >= 8 && y < 16;
            EXPECT_EQ(!(get_pixel(s.st.screen, x, y) == kPaper), inside) << x << "," << y;
        }
}

TEST(Text, WhiteTextUsesFullWhite) {
    TextScreen s;
    draw_text_white(s.st.screen, "!", 0, 0);
    // Taken from the loaded font, so the test holds for any shape of the glyph.
    const int16_t row0 = s.st.glyphs.rows['!'][0];
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(get_pixel(s.st.screen, x, 0), (row0 & (128 >> x)) ? (Rgb{255, 255, 255}) : Rgb{});
}

}  // namespace
