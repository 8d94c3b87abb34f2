// SPDX-License-Identifier: GPL-3.0-or-later
// The waterfall painter: where columns land in the strips, the wrap, the time
// marks and the per-column history.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "display/waterfall.h"
#include "gfx/colour_map.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

struct Live {
    TempDir dir;
    Scenario s;
    explicit Live(const std::string& tail) : s(tail) {}
    Station& st() { return s.st; }
};

constexpr Rgb kSentinel{17, 34, 51};

void fill_screen(Station& st, Rgb c) {
    for (int y = 0; y < st.geometry.screen_height; ++y)
        for (int x = 0; x < st.options.screen_width; ++x) put_pixel(st.screen, x, y, c);
}

// Pixels that no longer hold the sentinel, as (x, y) pairs.
std::vector<std::pair<int, int>> changed_pixels(Station& st) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < st.geometry.screen_height; ++y)
        for (int x = 0; x < st.options.screen_width; ++x)
            if (!(get_pixel(st.screen, x, y) == kSentinel)) out.emplace_back(x, y);
    return out;
}

// A bin of some level and direction; its colour is whatever the colour map makes of it.
constexpr float kPower = 0.01f, kRe = 0.004f, kIm = -0.002f;

struct StripCase {
    const char* name;
    const char* tail;
    int width, height, strips, strip_height;
    int tops[3];  // first row of each strip
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class StripLayout : public ::testing::TestWithParam<StripCase> {};

// Paints every column of every strip once: each column lands in its strip with
// row 0 at the strip's bottom, the history index runs strip x W + x, and the
// painting wraps to column 0 of the first strip with history index 0.
TEST_P(StripLayout, ColumnsFillStripsInOrderAndWrap) {
    const StripCase& c = GetParam();
    Live live(c.tail);
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    ASSERT_EQ(st.options.screen_width, c.width);
    ASSERT_EQ(st.geometry.screen_height, c.height);
    ASSERT_EQ(st.geometry.strip_height, c.strip_height);
    ASSERT_EQ(st.waterfall.column_time.size(), static_cast<size_t>(c.strips * c.width));
    int bins = st.geometry.bins_shown;
    ASSERT_LE(bins, c.strip_height);
    live.s.fake.clock_step = 0;  // no time marks: the clock stands still
    fill_screen(st, kSentinel);

    for (int s = 0; s < c.strips; ++s) {
        for (int x = 0; x < c.width; ++x) {
            ASSERT_EQ(st.waterfall.column_x, x);
            ASSERT_EQ(st.waterfall.strip_index, s);
            ASSERT_EQ(st.waterfall.strip_bottom, c.tops[s] + c.strip_height - 1);
            ASSERT_EQ(st.waterfall.history_index, s * c.width + x);
            for (int16_t r = 0; r < bins; ++r) paint_bin(st.display, r, kPower, kRe, kIm);
            finish_column(st.display);
        }
    }
    EXPECT_EQ(st.waterfall.column_x, 0);
    EXPECT_EQ(st.waterfall.strip_index, 0);
    EXPECT_EQ(st.waterfall.strip_bottom, c.tops[0] + c.strip_height - 1);
    EXPECT_EQ(st.waterfall.history_index, 0);

    // Exactly the band rows of every strip were painted, with the colour map's colours.
    auto changed = changed_pixels(st);
    EXPECT_EQ(changed.size(), static_cast<size_t>(c.strips) * c.width * bins);
    for (int s = 0; s < c.strips; ++s) {
        int bottom = c.tops[s] + c.strip_height - 1;
        for (int x : {0, 1, c.width / 2, c.width - 1})
            for (int16_t r : {int16_t(0), int16_t(bins / 2), int16_t(bins - 1)})
                EXPECT_EQ(get_pixel(st.screen, x, bottom - r), bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), r, static_cast<int16_t>(x), kPower, kRe, kIm))
                    << "strip " << s << " x " << x << " r " << r;
    }
    for (auto [x, y] : changed) {
        int s = (y - 16) / c.strip_height;
        ASSERT_LT(s, c.strips) << "row " << y << " lies below the last strip";
        ASSERT_GT(y, c.tops[s] + c.strip_height - 1 - bins) << "row " << y << " lies above the band";
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, StripLayout,
                         ::testing::Values(StripCase{"OneStrip", "SERVER=1", 1024, 768, 1, 752, {16}},
                                           StripCase{"ThreeStrips", "SERVER=1 STR=3", 1024, 768, 3, 250, {16, 266, 516}},
                                           StripCase{"Vga640TwoStrips", "SERVER=1 SCREEN=640 STR=2", 640, 480, 2, 232, {16, 248}}),
                         [](const ::testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST(Waterfall, StripTwoOfThreeHasHistoryIndex2048PlusX) {
    Live live("SERVER=1 STR=3");
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    ASSERT_EQ(st.waterfall.column_time.size(), 3072u);
    live.s.fake.clock_step = 0;
    for (int i = 0; i < 2048 + 37; ++i) finish_column(st.display);
    EXPECT_EQ(st.waterfall.strip_index, 2);
    EXPECT_EQ(st.waterfall.column_x, 37);
    EXPECT_EQ(st.waterfall.strip_bottom, 765);
    live.s.fake.now = 5000.0f;
    finish_column(st.display);
    EXPECT_EQ(st.waterfall.column_time[2048 + 37], 5000.0f);
    EXPECT_EQ(st.waterfall.column_time[2048 + 38], -1.0f);
}

// Forty strips of 1024 columns: the history outgrows a 16-bit index and the
// painting still reaches every column and wraps to the first.
TEST(Waterfall, HistoryBeyond32767Columns) {
    Live live("SERVER=1 STR=40");
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    ASSERT_EQ(st.waterfall.column_time.size(), 40960u);
    live.s.fake.clock_step = 0;
    for (int i = 0; i < 33000; ++i) finish_column(st.display);
    EXPECT_EQ(st.waterfall.history_index, 33000);
    EXPECT_EQ(st.waterfall.strip_index, 32);
    live.s.fake.now = 777.0f;
    finish_column(st.display);
    EXPECT_EQ(st.waterfall.column_time[33000], 777.0f);
    for (int i = 33001; i < 40960; ++i) finish_column(st.display);
    EXPECT_EQ(st.waterfall.history_index, 0);
    EXPECT_EQ(st.waterfall.strip_index, 0);
    EXPECT_EQ(st.waterfall.column_time[40959], 777.0f);
}

// Time marks with TI = 10 and columns a quarter second apart (exact in a float).
TEST(Waterfall, TimeMarksFromTheSecondIntervalOnAtMostOnePerColumn) {
    Live live("SERVER=1 TI=10");
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    ASSERT_EQ(st.options.time_mark_interval, 10.0f);
    FakePlatform& fake = live.s.fake;
    fake.clock_step = 0;
    fill_screen(st, kSentinel);
    int bottom = st.waterfall.strip_bottom, top = bottom - st.geometry.bins_shown + 1;

    // The first column sits exactly on a multiple of 10 s and still carries no mark.
    std::vector<float> times;
    for (int i = 0; i < 100; ++i) times.push_back(100.0f + 0.25f * static_cast<float>(i));  // 100 .. 124.75
    times.push_back(165.0f);  // several intervals at once: one mark
    times.push_back(165.25f);
    times.push_back(86399.75f);  // the clock wraps at midnight: also a mark
    times.push_back(0.0f);
    for (float t : times) {
        fake.now = t;
        finish_column(st.display);
    }
    std::vector<int> expected_columns = {40, 80, 100, 102, 103};
    std::vector<std::pair<int, int>> expected;
    for (int x : expected_columns) {
        expected.emplace_back(x, top);
        expected.emplace_back(x, bottom);
    }
    auto changed = changed_pixels(st);
    std::sort(changed.begin(), changed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(changed, expected);
    for (auto [x, y] : changed) EXPECT_EQ(get_pixel(st.screen, x, y), (Rgb{255, 255, 255}));
    EXPECT_EQ(st.waterfall.last_mark, 0);
}

TEST(Waterfall, OneBinBandMarksWithOnePixel) {
    Live live("SERVER=1 FL=1000 FU=1000");
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    ASSERT_EQ(st.geometry.bins_shown, 1);
    fill_screen(st, kSentinel);
    live.s.fake.clock_step = 0;
    for (float t : {5.0f, 15.0f}) {
        live.s.fake.now = t;
        finish_column(st.display);
    }
    auto changed = changed_pixels(st);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], std::make_pair(1, 767));
}

struct ScaleCase {
    int16_t level_mode;
    float db_min, db_max, amp_max;
    float lo, hi;
};

// The history records the scale each column was painted with, from the
// settings current at the time (keys change them between columns).
TEST(Waterfall, HistoryRecordsTheScaleOfEachColumn) {
    const ScaleCase cases[] = {
        {1, -80.0f, -20.0f, 1.0f, -80.0f, -20.0f},
        {0, -65.0f, -5.0f, 1.0f, 1024.0f, -40.0f},
        {2, -65.0f, -5.0f, 10.0f, 1026.0f, -20.0f},
        {3, -65.0f, -5.0f, 0.5f, 1027.0f, -46.0206f},
    };
    Live live("SERVER=1");
    ASSERT_TRUE(live.s.started());
    Station& st = live.st();
    live.s.fake.clock_step = 0;
    EXPECT_EQ(st.waterfall.column_time[0], -1.0f);
    EXPECT_EQ(st.waterfall.scale_lo[0], 0.0f);
    int x = 0;
    for (const ScaleCase& c : cases) {
        st.options.level_mode = c.level_mode;
        st.options.db_min = c.db_min;
        st.options.db_max = c.db_max;
        st.options.amp_max = c.amp_max;
        live.s.fake.now = 1000.0f + static_cast<float>(x);
        finish_column(st.display);
        EXPECT_EQ(st.waterfall.scale_lo[x], c.lo) << "mode " << c.level_mode;
        EXPECT_NEAR(st.waterfall.scale_hi[x], c.hi, 1e-3) << "mode " << c.level_mode;
        EXPECT_EQ(st.waterfall.column_time[x], 1000.0f + static_cast<float>(x));
        ++x;
    }
    EXPECT_EQ(st.waterfall.column_time[x], -1.0f);
}

TEST(Waterfall, ReplayHistoryCountsFromTheFirstColumn) {
    TempDir dir;
    Scenario s("LOADBMP=X.BMP UTC=-1 DBMIN=-90 DBMAX=-30");
    ASSERT_TRUE(s.started());
    Station& st = s.st;
    ASSERT_EQ(st.waterfall.column_time.size(), 1024u);
    fill_replay_history(st.display);
    // 23 h of offset; columns 1024 / 2 frames apart at 5538.287109375 Hz.
    const double apart = 512.0 / 5538.287109375;
    for (int c : {0, 1, 500, 1023}) {
        EXPECT_EQ(st.waterfall.scale_lo[c], -90.0f);
        EXPECT_EQ(st.waterfall.scale_hi[c], -30.0f);
        EXPECT_NEAR(st.waterfall.column_time[c], 82800.0 + apart * c, 0.01) << c;
    }
    st.options.level_mode = 3;
    fill_replay_history(st.display);
    EXPECT_EQ(st.waterfall.scale_lo[7], 1027.0f);
    EXPECT_NEAR(st.waterfall.scale_hi[7], -40.0f, 1e-4);
}

}  // namespace
