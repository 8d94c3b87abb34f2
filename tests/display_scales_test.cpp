// SPDX-License-Identifier: GPL-3.0-or-later
// The frequency grid, the compass and the header title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "display/scales.h"
#include "gfx/text.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

struct Live {
    TempDir dir;
    Scenario s;
    explicit Live(const std::string& tail) : s(tail) {}
    Station& st() { return s.st; }
};

int tick_sum(const Station& st) {
    return std::accumulate(st.scales.tick_count.begin(), st.scales.tick_count.end(), 0);
}

struct TickCase {
    const char* name;
    const char* tail;
    float bin_width;  // expected, to show which spacings apply
    int rows;         // expected bins_shown
    int sum;          // all counts together
    std::vector<std::pair<int, int>> rows_and_counts;
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class Grid : public ::testing::TestWithParam<TickCase> {};

TEST_P(Grid, CountsTheSpacingsWhoseMultipleFallsInTheRow) {
    const TickCase& c = GetParam();
    Live live(c.tail);
    ASSERT_TRUE(live.s.started());
    const Station& st = live.st();
    EXPECT_NEAR(st.geometry.bin_width, c.bin_width, 1e-5f * c.bin_width);
    ASSERT_EQ(st.geometry.bins_shown, c.rows);
    ASSERT_EQ(st.scales.tick_count.size(), static_cast<size_t>(c.rows));
    EXPECT_EQ(st.scales.tick_count[0], 0) << "the lowest row never shows a tick";
    for (auto [r, n] : c.rows_and_counts) EXPECT_EQ(st.scales.tick_count[r], n) << "row " << r;
    EXPECT_EQ(tick_sum(st), c.sum);
}

INSTANTIATE_TEST_SUITE_P(
    BinWidths, Grid,
    ::testing::Values(
        // 5.4085 Hz bins from 135500 Hz: 500 and 100 Hz only. 135600 Hz lies in
        // row 18 (18.49 bins up), 136000 Hz in row 92 (92.45 bins up);
        // 27 multiples of 100 of which 5 are multiples of 500.
        TickCase{"Default", "SERVER=1", 5.40848f, 513, 32, {{17, 0}, {18, 1}, {19, 0}, {92, 2}, {93, 0}, {111, 1}}},
        // 0.05 Hz bins from 135490 Hz: 500, 100, 10 and 1 Hz. Row 200 holds
        // 135500 Hz (4 spacings), row 400 135510 Hz, row 20 135491 Hz; the band
        // holds 37 whole hertz, three of them multiples of 10 and one of 500.
        TickCase{"FiftyMillihertz", "SERVER=1 SR=409.6 LM=13 FL=0 FU=100 FB=135490", 0.05f, 752, 42,
                 {{20, 1}, {199, 0}, {200, 4}, {201, 0}, {400, 2}, {600, 2}}},
        // 1 Hz bins centred on half hertz: the multiple 135100 Hz lies exactly on
        // the upper edge of row 99 and counts there, not in row 100.
        TickCase{"EdgeOnAMultiple", "SERVER=1 SR=1024 FL=0 FU=512 FB=135000.5", 1.0f, 513, 5 + 1,
                 {{98, 0}, {99, 1}, {100, 0}, {499, 2}, {500, 0}}}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return std::string(info.param.name); });

// The compass letters: every pixel in the corner is black or the colour of
// the letter whose cell it lies in, and each cell shows its colour.
TEST(Compass, LettersInTheirCellsAndColours) {
    for (int width : {1024, 800, 640}) {
        Live live("SERVER=1 SCREEN=" + std::to_string(width));
        ASSERT_TRUE(live.s.started());
        Station& st = live.st();
        ASSERT_EQ(st.options.screen_width, width);
        struct Cell {
            int left, top;
            Rgb colour;
            int seen;
        } cells[] = {
            {width - 34, 30, {0, 255, 255}, 0},    // W
            {width - 24, 20, {128, 0, 255}, 0},    // N
            {width - 24, 30, {128, 128, 128}, 0},  // +
            {width - 24, 40, {128, 255, 0}, 0},    // S
            {width - 14, 30, {255, 0, 0}, 0},      // E
        };
        for (int y = 16; y < 64; ++y) {
            for (int x = width - 48; x < width; ++x) {
                Rgb p = get_pixel(st.screen, x, y);
                Cell* in = nullptr;
                for (Cell& c : cells)
                    if (x >= c.left && x < c.left + 8 && y >= c.top && y < c.top + 8) in = &c;
                if (p == Rgb{}) continue;
                ASSERT_NE(in, nullptr) << "stray pixel at " << x << "," << y << " width " << width;
                ASSERT_EQ(p, in->colour) << x << "," << y;
                ++in->seen;
            }
        }
        for (const Cell& c : cells) EXPECT_GT(c.seen, 0) << "cell at " << c.left << "," << c.top;
    }
}

// True when the text is on the screen at (left, top) in white on black, glyph by glyph.
bool shows_text(Station& st, const std::string& text, int left, int top) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char code = static_cast<unsigned char>(text[i]);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                bool set = (st.glyphs.rows[code][y] >> (7 - x)) & 1;
                Rgb want = set ? Rgb{255, 255, 255} : Rgb{};
                if (!(get_pixel(st.screen, left + 8 * static_cast<int>(i) + x, top + y) == want)) return false;
            }
        }
    }
    return true;
}

struct TitleCase {
    int width;
    const char* title;
    int text_x;
};

TEST(Header, TitleLineByScreenWidth) {
    const TitleCase cases[] = {
        {1024, "Moravine by Tesvo 135500.. 138269Hz 5.41Hz/p", 280},
        {800, "Moravine by Tesvo 135500.. 138269Hz 5.41Hz/p", 48},
        {640, " 135500.. 138004Hz", 272},  // 464 rows: the band loses its top
    };
    for (const TitleCase& c : cases) {
        Live live("SERVER=1 SCREEN=" + std::to_string(c.width));
        ASSERT_TRUE(live.s.started());
        Station& st = live.st();
        EXPECT_EQ(st.scales.resolution_text, " 5.41Hz/p");
        compose_title(st.display);
        EXPECT_EQ(st.scales.header_text, c.title) << c.width;
        EXPECT_EQ(st.scales.text_x, c.text_x) << c.width;
        // The status field (30 characters at the right edge) may cover the end of a narrow title.
        std::string title = c.title;
        size_t visible = std::min(title.size(), static_cast<size_t>((c.width - 240 - c.text_x) / 8));
        EXPECT_TRUE(shows_text(st, title.substr(0, visible), c.text_x, 0)) << c.width;
    }
}

TEST(Header, KeySummaryOnWideScreensOnly) {
    {
        Live live("SERVER=1");
        ASSERT_TRUE(live.s.started());
        Station& st = live.st();
        EXPECT_EQ(st.scales.header_text, "keys +- *_/ d <> s a n N c f q");
        EXPECT_EQ(st.scales.text_x, 0);
        EXPECT_EQ(st.scales.text_y, 0);
        EXPECT_TRUE(shows_text(st, "keys +- *_/ d <> s a n N c f q", 0, 0));
    }
    {
        Live live("SERVER=1 SCREEN=800");
        ASSERT_TRUE(live.s.started());
        EXPECT_FALSE(shows_text(live.st(), "keys", 0, 0));
    }
}

TEST(Header, ResolutionInMillihertzBelowATenth) {
    Live live("SERVER=1 SR=409.6 LM=13 FL=0 FU=100");
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    EXPECT_EQ(st.scales.resolution_text, " 50mHz/p");
    compose_title(st.display);
    EXPECT_EQ(st.scales.header_text, "Moravine by Tesvo 135500.. 135538Hz 50mHz/p");
}

}  // namespace
