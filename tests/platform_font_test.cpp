// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/console_font.h"
#include "support/temp_dir.h"

namespace {

using Glyphs = uint8_t[256][8];

// The code indexes the table directly, so it has to lie in 0..255. One set bit in one of the eight
// rows is enough to make a glyph count as drawn.
bool blank(const Glyphs& g, int code) {
    for (int y = 0; y < 8; ++y)
        if (g[code][y]) return false;
    return true;
}

class RealFont : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the tests
        // below can take glyphs as loaded.
        if (!std::filesystem::exists(kConsoleFontPath)) GTEST_SKIP() << kConsoleFontPath << " not installed";
        std::string why;
        ASSERT_TRUE(load_console_font(kConsoleFontPath, glyphs, why)) << why;
    }
    Glyphs glyphs = {};
};

TEST_F(RealFont, LetterAHasItsShape) {
    // One byte is one pixel row, from the top down: 0x38 sets three pixels for the tip, 0xFE seven
    // for the crossbar, and the last row stays empty.
    const uint8_t a[8] = {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00};
    for (int y = 0; y < 8; ++y) EXPECT_EQ(glyphs['A'][y], a[y]) << y;
}

TEST_F(RealFont, CodePage437CharactersArePresent) {
    // Degree sign (read-out and status lines): a small ring at the top.
    EXPECT_NE(glyphs[0xF8][0] | glyphs[0xF8][1], 0);
    for (int y = 4; y < 8; ++y) EXPECT_EQ(glyphs[0xF8][y], 0) << y;
    // Box drawing light horizontal: one full row, nothing else.
    int full = 0, other = 0;
    // An empty row adds 0 to either counter, a row of 0xFF adds 1 to full, and a partly set row
    // such as 0x7E adds 1 to other. One line across the whole cell therefore gives exactly 1 and
    // 0.
    for (int y = 0; y < 8; ++y) (glyphs[0xC4][y] == 0xFF ? full : other) += glyphs[0xC4][y] ? 1 : 0;
    EXPECT_EQ(full, 1);
    EXPECT_EQ(other, 0);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(glyphs[0xDB][y], 0xFF) << "full block row " << y;
    EXPECT_TRUE(blank(glyphs, ' '));
    // Presence is all that is asked of these. 0x01, 0x03 and 0x7F are control codes in ASCII but
    // have pictures in the code page, so they must not come out empty.
    for (int c : {0x01, 0x03, 0x7F, 0x84, 0x94, 0x81, 0xE1, 0xE6, 0xB0, 0xFE}) EXPECT_FALSE(blank(glyphs, c)) << c;
    // ä is a with two dots above: its lower rows are those of a.
    EXPECT_NE(glyphs[0x84][0], 0);
    for (int y = 1; y < 8; ++y) EXPECT_EQ(glyphs[0x84][y], glyphs['a'][y]) << y;
}

// Writes a font file, gzip-compressed or plain.
void write_font(const std::string& path, const std::vector<uint8_t>& bytes, bool gzip) {
    if (gzip) {
        gzFile f = gzopen(path.c_str(), "wb");
        // A failed assertion leaves only this helper, which is why it returns void. The calling
        // test goes on and then fails at the load.
        ASSERT_NE(f, nullptr);
        gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size()));
        // Closing writes out what zlib still holds and the gzip trailer. Without it the loader
        // would meet an incomplete stream.
        gzclose(f);
    } else {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test opens the file for reading.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
}

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    // Low byte first, as PSF stores its numbers: 32 becomes 20 00 00 00. The byte offsets in
    // DamagedHeaderFields count on this order.
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Glyph g of the test fonts: every row holds g + 1.
void add_glyphs(std::vector<uint8_t>& b, int count, int height) {
    // The cast wraps at the last of 256 glyphs: 255 + 1 is stored as 0, so that glyph is blank.
    // For PSF2 the height passed in is the number of bytes in a glyph.
    for (int g = 0; g < count; ++g)
        for (int y = 0; y < height; ++y) b.push_back(static_cast<uint8_t>(g + 1));
}

// Glyph 0 is 'A' and 'ä', glyph 1 is '°' only inside a sequence (not a
// character of its own), glyph 2 is '°', glyph 3 is U+2502 (box vertical).
std::vector<uint8_t> psf1_font(int height = 8) {
    // The two magic bytes are followed by the mode, where 0x02 announces a Unicode table and
    // leaves the count at 256 glyphs, and by the height, which is also the bytes per glyph.
    std::vector<uint8_t> b = {0x36, 0x04, 0x02, static_cast<uint8_t>(height)};
    add_glyphs(b, 256, height);
    // 0xFFFF closes the entry of a glyph, and 0xFFFE starts a sequence of combined characters
    // within it.
    const std::vector<std::vector<uint16_t>> table = {
        {0x41, 0xE4, 0xFFFF}, {0xFFFE, 0xB0, 0x301, 0xFFFF}, {0xB0, 0xFFFF}, {0x2502, 0xFFFF}};
    for (const auto& entry : table)
        for (uint16_t u : entry) put16(b, u);
    // The table needs one entry for each glyph, so the 252 glyphs without a character get a bare
    // terminator.
    for (size_t g = table.size(); g < 256; ++g) put16(b, 0xFFFF);
    return b;
}

std::vector<uint8_t> psf2_font(int width = 8, int height = 8) {
    std::vector<uint8_t> b = {0x72, 0xB5, 0x4A, 0x86};
    // Rows are padded to whole bytes: a width of 8 takes 1 byte, a width of 9 takes 2.
    const int row_bytes = (width + 7) / 8;
    put32(b, 0);    // version
    put32(b, 32);   // header size
    put32(b, 1);    // Unicode table
    put32(b, 4);    // glyphs
    put32(b, height * row_bytes);
    put32(b, height);
    put32(b, width);
    add_glyphs(b, 4, height * row_bytes);
    // The PSF2 table is in UTF-8. 0xFF ends an entry and 0xFE starts a sequence; neither byte can
    // occur in UTF-8 text.
    const std::vector<std::vector<uint8_t>> table = {
        {'A', 0xC3, 0xA4, 0xFF}, {0xFE, 0xC2, 0xB0, 0xCC, 0x81, 0xFF}, {0xC2, 0xB0, 0xFF}, {0xE2, 0x94, 0x82, 0xFF}};
    for (const auto& entry : table) b.insert(b.end(), entry.begin(), entry.end());
    return b;
}

TEST(ConsoleFont, ReadsBothFormatsThroughTheUnicodeTable) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool gzip;
    } cases[] = {{"psf1.psf.gz", psf1_font(), true}, {"psf1.psf", psf1_font(), false},
                 {"psf2.psf.gz", psf2_font(), true}, {"psf2.psf", psf2_font(), false}};
    for (const Case& c : cases) {
        write_font(dir.file(c.name), c.bytes, c.gzip);
        // The array starts without defined values, so the blank checks below depend on the loader
        // clearing the codes that the font does not cover.
        Glyphs g;
        std::string why;
        ASSERT_TRUE(load_console_font(dir.file(c.name), g, why)) << c.name << ": " << why;
        for (int y = 0; y < 8; ++y) {
            EXPECT_EQ(g['A'][y], 1) << c.name;
            EXPECT_EQ(g[0x84][y], 1) << c.name << " a umlaut";
            // Rows hold the glyph number plus 1, so 3 means glyph 2. A 2 here would mean that the
            // character inside glyph 1's sequence had been taken for the glyph's own.
            EXPECT_EQ(g[0xF8][y], 3) << c.name << " degree sign, not the sequence";
            EXPECT_EQ(g[0xB3][y], 4) << c.name << " box vertical";
        }
        // In the PSF1 font, glyph 66 does have pixels, but no table entry names 'B'. A loader that
        // fell back to code order would show rows of 67 here.
        EXPECT_TRUE(blank(g, 'B')) << c.name << ": not in the font";
        EXPECT_TRUE(blank(g, 0)) << c.name;
    }
}

TEST(ConsoleFont, RefusesWhatIsNotAnEightByEightFont) {
    TempDir dir;
    write_font(dir.file("tall.psf.gz"), psf1_font(16), true);
    write_font(dir.file("wide.psf"), psf2_font(9, 8), false);
    write_font(dir.file("text.psf"), {'h', 'e', 'l', 'l', 'o'}, false);
    std::vector<uint8_t> short_font = psf1_font();
    // The glyphs alone need 4 + 256 * 8 = 2052 bytes, so this cut falls among them and not in the
    // table.
    short_font.resize(1000);
    write_font(dir.file("short.psf"), short_font, false);
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {{dir.file("tall.psf.gz"), "8 x 16"},
                 {dir.file("wide.psf"), "9 x 8"},
                 {dir.file("text.psf"), "not a PSF"},
                 {dir.file("short.psf"), "cut short"},
                 {dir.file("missing.psf.gz"), "cannot open"}};
    for (const Case& c : cases) {
        Glyphs g;
        std::string why;
        EXPECT_FALSE(load_console_font(c.path, g, why)) << c.path;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_NE(why.find(c.path), std::string::npos) << why;
    }
}

// A damaged font file is refused or read in part, never read beyond its end
// (the sanitizer build watches the reads).
TEST(ConsoleFont, SurvivesCutAndDamagedFiles) {
    TempDir dir;
    const std::string path = dir.file("f.psf");
    for (const std::vector<uint8_t>& font : {psf1_font(), psf2_font()}) {
        const size_t glyph_end = font[0] == 0x36 ? 4 + 256 * 8 : 32 + 4 * 8;
        // Long steps of 61 bytes pass over most of the PSF1 glyphs; from 64 bytes before their end
        // each length is tried, so that 2051 and 2052 are both met. For PSF2 glyph_end is 64, the
        // difference is 0, and the step is 1 throughout. A smaller glyph_end would wrap round, as
        // the type is unsigned.
        for (size_t n = 0; n < font.size(); n += (n < glyph_end - 64 ? 61 : 1)) {
            write_font(path, std::vector<uint8_t>(font.begin(), font.begin() + n), false);
            Glyphs g;
            std::string why;
            // A file must load once its glyphs are complete, even if the Unicode table is cut or
            // absent altogether.
            EXPECT_EQ(load_console_font(path, g, why), n >= glyph_end) << n << " bytes: " << why;
        }
    }
}

TEST(ConsoleFont, DamagedHeaderFields) {
    TempDir dir;
    const std::string path = dir.file("f.psf");
    // Each case overwrites one byte of a good PSF2 font. Offset 16 is the low byte of the glyph
    // count, so 0x02 makes it 2; offset 19 is the high byte, so 0xFF makes it 0xFF000004.
    struct Case {
        size_t at;
        uint8_t value;
        bool read;
        const char* what;
    } cases[] = {
        {8, 0x10, false, "header size 16"},
        {16, 0xFF, false, "255 glyphs in a file of 4"},
        {19, 0xFF, false, "a glyph count beyond any font"},
        {20, 0x10, false, "16 bytes a glyph for 8 rows of 8"},
        {24, 0x10, false, "16 rows in 8 bytes"},
        {28, 0x10, false, "16 pixels wide in 8 bytes"},
        {16, 0x02, true, "2 glyphs: the table read for those"},
        {12, 0x00, true, "no table: the glyphs in code order"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> font = psf2_font();
        font[c.at] = c.value;
        write_font(path, font, false);
        Glyphs g;
        std::string why;
        ASSERT_EQ(load_console_font(path, g, why), c.read) << c.what << ": " << why;
        if (!c.read) continue;
        if (font[12] & 1) {
            // With a count of 2 the table begins where glyph 2 used to be. Its rows of 3 and those
            // of glyph 3 are read as control characters at the head of the first entry, and 'A'
            // after them still belongs to glyph 0.
            EXPECT_EQ(g['A'][0], 1) << c.what;
            EXPECT_TRUE(blank(g, 0xB3)) << c.what << ": glyph 3 is gone";
        } else {
            // Without a table the code is the glyph number: code 1 shows glyph 1 with rows of 2,
            // and 'A', 65, lies beyond the four glyphs.
            EXPECT_EQ(g[1][0], 2) << c.what;
            EXPECT_TRUE(blank(g, 'A')) << c.what;
        }
    }
}

TEST(ConsoleFont, CodePage437Table) {
    const std::pair<int, char32_t> known[] = {
        {0x00, 0x0000}, {0x01, 0x263A}, {0x02, 0x263B}, {0x03, 0x2665}, {0x1F, 0x25BC}, {0x20, 0x20},
        {'A', 'A'},     {0x7E, '~'},    {0x7F, 0x2302}, {0x80, 0x00C7}, {0x81, 0x00FC}, {0x84, 0x00E4},
        {0x94, 0x00F6}, {0x9E, 0x20A7}, {0xC4, 0x2500}, {0xE1, 0x00DF}, {0xF8, 0x00B0}, {0xFF, 0x00A0},
    };
    for (const auto& [code, unicode] : known) EXPECT_EQ(cp437_to_unicode(code), unicode) << code;
    // One code point per code: the way back gives every printable code again.
    for (int code = 0x20; code < 0x100; ++code) {
        // 0x7F has a picture, U+2302, but is no printable code, so the way back is not asked of
        // it.
        if (code == 0x7F) continue;
        EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(code)), code) << code;
    }
    EXPECT_EQ(unicode_to_cp437(0x263A), -1);  // the graphic control codes are not typed
    EXPECT_EQ(unicode_to_cp437(0x20AC), -1);  // euro sign: not in the code page
}

}  // namespace
