// SPDX-License-Identifier: GPL-3.0-or-later
// The cursor read-out: pixel inversions, the box analysis, the read-out line,
// the marks and when the panel updates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/format.h"
#include "display/readout.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

struct Live {
    TempDir dir;
    Scenario s;
    explicit Live(const std::string& tail = "SERVER=1") : s(tail) {}
    Station& st() { return s.st; }
};

const Rgb kBlack{}, kWhite{255, 255, 255};
const Rgb kEast{255, 0, 0}, kNorth{128, 0, 255}, kWest{0, 255, 255}, kSouth{128, 255, 0};
const Rgb kMark{255, 255, 254};

// Column h recorded as a mode-1 column from -65 to -5 dB, finished at time t.
void decibel_column(Station& st, int32_t h, float t = 43200.0f) {
    st.waterfall.scale_lo[h] = -65.0f;
    st.waterfall.scale_hi[h] = -5.0f;
    st.waterfall.column_time[h] = t;
}

float row_frequency(const Station& st, int row) {  // strip 0, default band
    return static_cast<float>(row / 1024.0 * st.options.sample_rate_single + st.options.base_freq);
}

// ---- pixel_doa -------------------------------------------------------------

struct DoaCase {
    Rgb colour;
    int16_t bearing;
};

TEST(PixelDoa, InvertsTheHueCircle) {
    const DoaCase cases[] = {
        {kEast, 90},  {kNorth, 0},      {kWest, 270},       {kSouth, 180},
        {{255, 0, 194}, 45},              // red largest, green smallest: 30 + asin(0.2608)
        {{255, 255, 0}, 150},             // red and green equal: the first (red) is the largest
        {{0, 128, 255}, 300},             // blue largest, red smallest, green half way: 150 + 0.1
        {{128, 128, 128}, -1}, {kWhite, -1}, {kBlack, -1},
        {{100, 100, 101}, 330},           // barely blue over grey still has a hue
    };
    for (const DoaCase& c : cases)
        EXPECT_EQ(pixel_doa(c.colour), c.bearing) << c.colour.red << "," << c.colour.green << "," << c.colour.blue;
}

// ---- pixel_level -----------------------------------------------------------

struct LevelCase {
    float lo, hi;
    int brightness;
    float level;
};

TEST(PixelLevel, EachColumnScale) {
    const LevelCase cases[] = {
        {-65, -5, 255, -5.0f},  {-65, -5, 0, -65.0f},  {-65, -5, 51, -53.0f},   // mode 1: linear in dB
        {1024, -40, 255, -40.0f}, {1024, -40, 510, -33.9794f}, {1024, -40, 0, -199.0f},  // mode 0
        {1026, -40, 51, -67.9588f}, {1026, -40, 0, -199.0f},                      // mode 2: 40 log10
        {1027, -40, 191, -42.5103f}, {1027, -40, 192, -40.0f - 2.498775f + 0.75f},  // mode 3 both sides
        {1027, -40, 200, -40.0f - 2.498775f + 8.75f},                               // of the knee at 191.25
        {1027, -40, 0, -199.0f},
    };
    Live live;
    Station& st = live.st();
    for (const LevelCase& c : cases) {
        st.waterfall.scale_lo[5] = c.lo;
        st.waterfall.scale_hi[5] = c.hi;
        EXPECT_NEAR(pixel_level(st.display, c.brightness, 5), c.level, 2e-4) << c.lo << " b " << c.brightness;
    }
}

// ---- the read-out line -----------------------------------------------------

struct Results {
    float time, freq, level;
    int16_t doa, peak_sum, peak_max;
    float scale_lo;
};

std::string line_for(Station& st, const Results& r) {
    st.readout.cursor_time = r.time;
    st.readout.cursor_freq = r.freq;
    st.readout.cursor_level = r.level;
    st.readout.cursor_doa = r.doa;
    st.readout.peak_sum = r.peak_sum;
    st.readout.peak_max = r.peak_max;
    st.readout.peak_column = 3;
    st.waterfall.scale_lo[3] = r.scale_lo;
    return compose_readout(st.display);
}

TEST(ReadoutLine, ExactText) {
    Live live;
    Station& st = live.st();
    EXPECT_EQ(line_for(st, {3723, 137200.5f, -23.4f, 45, 300, 250, -65}),
              " 1:02:03 137200.5Hz -23.4dB 45\xF8NE  ");
    EXPECT_EQ(line_for(st, {43200, 136000, 3.5f, -1, 300, 200, -65}),
              "12:00:00 136000Hz 3.5dB            ");
    EXPECT_EQ(line_for(st, {-1, 137000.5f, -199, -1, 0, 0, 0}),
              "    137000.5Hz <-199dB             ");
}

TEST(ReadoutLine, IsAlways35Characters) {
    Live live;
    Station& st = live.st();
    std::string longest = line_for(st, {86399, 9999999.0f, -100.5f, 359, 509, 255, 1027});
    EXPECT_EQ(longest.size(), 35u);
    EXPECT_EQ(line_for(st, {-1, 0, 0, -1, 0, 0, 0}).size(), 35u);
}

TEST(ReadoutLine, TimeText) {
    struct Case {
        float time, utc_offset_s;
        const char* text;
    } cases[] = {
        {3723, 0, " 1:02:03"}, {59, 0, " 0:00:59"}, {43200, 0, "12:00:00"},
        {1800, 3600, "23:30:00"},  // before the offset: the previous day
        {-1, 0, "   "},            // never painted
    };
    Live live;
    Station& st = live.st();
    for (const Case& c : cases) {
        st.geometry.utc_offset_s = c.utc_offset_s;
        std::string line = line_for(st, {c.time, 137000, -20, -1, 300, 200, -65});
        EXPECT_EQ(line.substr(0, std::string(c.text).size() + 7), std::string(c.text) + " 137000") << c.time;
    }
}

TEST(ReadoutLine, CompassWords) {
    struct Case {
        int16_t doa;
        const char* word;
    } cases[] = {{0, "N "},   {22, "N "},  {23, "NE"},  {67, "NE"},  {68, "E "},  {135, "SE"},
                 {180, "S "}, {225, "SW"}, {270, "W "}, {337, "NW"}, {338, "N "}, {359, "N "}};
    Live live;
    Station& st = live.st();
    for (const Case& c : cases) {
        std::string line = line_for(st, {43200, 137000, -20, c.doa, 300, 200, -65});
        size_t at = line.find('\xF8');
        ASSERT_NE(at, std::string::npos) << c.doa;
        EXPECT_EQ(line.substr(at + 1, 2), c.word) << c.doa;
        EXPECT_EQ(line.substr(0, at), "12:00:00 137000Hz -20dB" + format_number(c.doa));
    }
}

TEST(ReadoutLine, FlagsLaterRulesWin) {
    struct Case {
        float scale_lo;
        int16_t peak_sum, peak_max;
        const char* after_hz;
    } cases[] = {
        {1027, 300, 200, "~-20dB"},  // compressed top of mode 3
        {1027, 191, 150, " -20dB"},  // below the knee at 191.25: not yet compressed
        {1027, 192, 150, "~-20dB"},  // the first step above it
        {-65, 300, 200, " -20dB"},   // mode 1 has no compressed top
        {1027, 300, 254, " >-20dB"}, // next to full scale beats the compressed top
        {1024, 509, 255, " >-20dB"},
        {1024, 0, 0, " <-20dB"},     // nothing visible
    };
    Live live;
    Station& st = live.st();
    for (const Case& c : cases) {
        std::string line = line_for(st, {43200, 137000, -20, -1, c.peak_sum, c.peak_max, c.scale_lo});
        EXPECT_EQ(line.substr(17, std::string(c.after_hz).size()), c.after_hz)
            << c.scale_lo << " " << c.peak_sum << " " << c.peak_max;
    }
}

// ---- the box analysis ------------------------------------------------------

TEST(AnalyseBox, GreyPeakHasNoBearingAndTheLineEndsAfterDecibels) {
    Live live;
    Station& st = live.st();
    for (int x = 500; x <= 502; ++x) decibel_column(st, x);
    put_pixel(st.screen, 501, 402, {128, 128, 128});
    put_pixel(st.screen, 500, 401, {100, 0, 50});
    analyse_box(st.display, 500, 400);
    EXPECT_EQ(st.readout.peak_sum, 256);
    EXPECT_EQ(st.readout.cursor_doa, -1);
    std::string line = compose_readout(st.display);
    size_t db = line.find("dB");
    ASSERT_NE(db, std::string::npos);
    EXPECT_EQ(line.substr(db + 2), std::string(35 - db - 2, ' '));
}

TEST(AnalyseBox, WhiteTickIsTheBrightestAndHasNoBearing) {
    Live live;
    Station& st = live.st();
    decibel_column(st, 0);
    put_pixel(st.screen, 0, 300, kWhite);
    put_pixel(st.screen, 0, 301, kEast);
    put_pixel(st.screen, 1, 302, {255, 0, 254});
    analyse_box(st.display, 0, 298);
    EXPECT_EQ(st.readout.peak_sum, 510);
    EXPECT_EQ(st.readout.peak_max, 255);
    EXPECT_EQ(st.readout.cursor_doa, -1);
    EXPECT_NE(compose_readout(st.display).find("Hz >"), std::string::npos);
}

TEST(AnalyseBox, TiesKeepTheLeftmostColumnThenTheLowestRow) {
    Live live;
    Station& st = live.st();
    for (int x = 100; x <= 102; ++x) decibel_column(st, x);
    // Equal brightness 255 everywhere that is lit.
    put_pixel(st.screen, 101, 204, kEast);
    put_pixel(st.screen, 102, 204, kWest);
    put_pixel(st.screen, 101, 201, kNorth);
    put_pixel(st.screen, 101, 203, kSouth);
    analyse_box(st.display, 100, 200);
    EXPECT_EQ(st.readout.cursor_doa, 90) << "the lowest row of the leftmost lit column";
    EXPECT_EQ(st.readout.peak_sum, 255);
}

TEST(AnalyseBox, NeighbourAboveMayBeAHeaderRow) {
    Live live;
    Station& st = live.st();
    decibel_column(st, 40, 3723.0f);
    put_pixel(st.screen, 40, 16, kEast);             // peak in the top row of a box at y = 16: -5 dB
    put_pixel(st.screen, 40, 15, {120, 120, 120});   // header row above: brightness 240, -8.53 dB
    put_pixel(st.screen, 40, 18, {10, 10, 10});      // below is dimmer (row 17 black)
    analyse_box(st.display, 40, 16);
    // Peak at row 751 of the strip, the neighbour one bin higher: the parabola
    // puts the frequency 0.2 bins above the peak's row.
    EXPECT_NEAR(st.readout.cursor_freq, 139562.86f, 0.01f);
    EXPECT_FLOAT_EQ(st.readout.cursor_level, -4.8f);
    EXPECT_EQ(st.readout.cursor_doa, 90);
    EXPECT_EQ(st.readout.cursor_time, 3723.0f);
}

TEST(AnalyseBox, InterpolatesTowardsTheBrighterNeighbourAndStandsAloneFarBelowIt) {
    Live live;
    Station& st = live.st();
    decibel_column(st, 10);
    // Peak at row 700 (-5 dB), below it row 701 at -8.53 dB, above row 699 darker.
    put_pixel(st.screen, 10, 700, kEast);
    put_pixel(st.screen, 10, 701, {120, 120, 120});
    put_pixel(st.screen, 10, 699, {50, 50, 50});
    analyse_box(st.display, 10, 698);
    float f1 = row_frequency(st, 767 - 700), bw = st.geometry.bin_width;
    EXPECT_NEAR(st.readout.cursor_freq, f1 - 0.200897f * bw, 0.01f);
    EXPECT_FLOAT_EQ(st.readout.cursor_level, -4.8f);

    // A neighbour more than 1.5 peak widths below the peak leaves the peak on its own.
    put_pixel(st.screen, 10, 701, {40, 40, 40});  // -46.2 dB
    put_pixel(st.screen, 10, 699, kBlack);
    analyse_box(st.display, 10, 698);
    EXPECT_NEAR(st.readout.cursor_freq, std::floor(100 * f1 + 0.5) / 100, 0.01f);
    EXPECT_FLOAT_EQ(st.readout.cursor_level, -5.0f);
}

TEST(AnalyseBox, PeakInTheBottomRowReadsTheRowBelowTheScreenAsBlack) {
    Live live;
    Station& st = live.st();
    decibel_column(st, 1022);
    put_pixel(st.screen, 1022, 767, kSouth);
    put_pixel(st.screen, 1022, 766, {120, 120, 120});
    analyse_box(st.display, 1021, 763);
    // The neighbour is the row above (brightness 240 against black below): the
    // frequency moves up from the peak's row, by less than half a bin.
    float f1 = row_frequency(st, 0), f2 = row_frequency(st, 1);
    EXPECT_GT(st.readout.cursor_freq, f1 + 0.5f);
    EXPECT_LT(st.readout.cursor_freq, (f1 + f2) / 2);
    EXPECT_EQ(st.readout.cursor_doa, 180);
    EXPECT_EQ(st.readout.peak_sum, 255);
}

// ---- update_readout --------------------------------------------------------

// True when the text is on the screen at (left, top) in white on black, glyph by glyph.
bool shows_text(Station& st, const std::string& text, int left, int top) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char code = static_cast<unsigned char>(text[i]);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                bool set = (st.glyphs.rows[code][y] >> (7 - x)) & 1;
                if (!(get_pixel(st.screen, left + 8 * static_cast<int>(i) + x, top + y) == (set ? kWhite : kBlack)))
                    return false;
            }
    }
    return true;
}

int mark_pixels(Station& st) {
    int n = 0;
    for (int y = 0; y < st.geometry.screen_height; ++y)
        for (int x = 0; x < st.options.screen_width; ++x)
            if (get_pixel(st.screen, x, y) == kMark) ++n;
    return n;
}

TEST(UpdateReadout, CursorIsClampedToTheWaterfall) {
    struct Case {
        int px, py, x, y;
    } cases[] = {{5000, 5000, 1021, 763}, {-20, 3, 0, 16}, {1021, 763, 1021, 763}, {1022, 764, 1021, 763}};
    for (const Case& c : cases) {
        Live live;
        Station& st = live.st();
        live.s.fake.pointer = {c.px, c.py, 1};
        update_readout(st.display, true, st.run.freeze != 0);
        EXPECT_EQ(st.readout.cursor_x, c.x) << c.px;
        EXPECT_EQ(st.readout.cursor_y, c.y) << c.py;
        EXPECT_EQ(st.readout.mouse_buttons, 1);
        // The box and its marks stay on the screen: the last row is H - 1.
        EXPECT_EQ(get_pixel(st.screen, c.x + 2, c.y + 4), kMark);
        EXPECT_EQ(mark_pixels(st), 4);
    }
}

TEST(UpdateReadout, FirstPerBlockUpdateDrawsMarksAndLine) {
    Live live;
    Station& st = live.st();
    decibel_column(st, 300, 3723.0f);
    put_pixel(st.screen, 300, 500, kEast);  // a corner pixel: covered by a mark, restored afterwards
    live.s.fake.pointer = {300, 496, 0};
    update_readout(st.display, true, st.run.freeze != 0);
    EXPECT_TRUE(st.readout.readout_valid);
    EXPECT_EQ(st.readout.readout_x, 300);
    EXPECT_EQ(st.readout.readout_y, 496);
    EXPECT_EQ(st.readout.cursor_doa, 90);
    EXPECT_EQ(st.readout.readout_text.size(), 35u);
    EXPECT_EQ(st.scales.header_text, st.readout.readout_text);
    EXPECT_EQ(st.readout.readout_text.substr(0, 8), " 1:02:03");
    for (auto [x, y] : {std::pair{300, 500}, {302, 500}, {300, 496}, {302, 496}}) EXPECT_EQ(get_pixel(st.screen, x, y), kMark);
    EXPECT_TRUE(shows_text(st, st.readout.readout_text, 0, 0)) << "the line replaces the key summary";

    live.s.fake.pointer = {600, 300, 0};
    update_readout(st.display, true, st.run.freeze != 0);
    EXPECT_EQ(get_pixel(st.screen, 300, 500), kEast);
    EXPECT_EQ(get_pixel(st.screen, 302, 496), kBlack);
    EXPECT_EQ(mark_pixels(st), 4);
}

TEST(UpdateReadout, WaitingCallsMoveTheMarksButComputeNothing) {
    Live live;
    Station& st = live.st();
    live.s.fake.pointer = {200, 200, 0};
    update_readout(st.display, false, st.run.freeze != 0);
    EXPECT_FALSE(st.readout.readout_valid);
    EXPECT_EQ(st.readout.readout_x, -1);
    EXPECT_EQ(get_pixel(st.screen, 200, 200), kMark);
    EXPECT_EQ(st.scales.header_text, "keys +- *_/ d <> s a n N c f q") << "no read-out line yet";

    update_readout(st.display, true, st.run.freeze != 0);
    ASSERT_TRUE(st.readout.readout_valid);
    std::string first = st.readout.readout_text;
    // The cursor moves while waiting for audio: the old line is shown again, the
    // numbers wait for the next block.
    decibel_column(st, 400);
    put_pixel(st.screen, 401, 202, kWest);
    live.s.fake.pointer = {400, 200, 0};
    update_readout(st.display, false, st.run.freeze != 0);
    EXPECT_EQ(st.readout.readout_text, first);
    EXPECT_EQ(get_pixel(st.screen, 400, 200), kMark);
    EXPECT_EQ(mark_pixels(st), 4);
    update_readout(st.display, true, st.run.freeze != 0);
    EXPECT_EQ(st.readout.cursor_doa, 270);

    // While frozen the numbers follow the mouse at once.
    st.run.freeze = 1;
    put_pixel(st.screen, 601, 202, kNorth);
    decibel_column(st, 601);
    live.s.fake.pointer = {600, 200, 0};
    update_readout(st.display, false, st.run.freeze != 0);
    EXPECT_EQ(st.readout.cursor_doa, 0);
    EXPECT_EQ(st.readout.readout_x, 600);
}

TEST(UpdateReadout, RecomputesWhenThePaintingPassesTheBox) {
    struct Case {
        int column_x, strip_bottom;
        bool updates;
    } cases[] = {
        {99, 515, false},  {100, 515, true}, {104, 515, true}, {105, 515, false},  // columns of the box + 2
        {102, 265, false},                                                          // strip above the box
        {102, 765, false},                                                          // strip below the box
    };
    for (const Case& c : cases) {
        Live live("SERVER=1 STR=3");
        Station& st = live.st();
        ASSERT_EQ(st.waterfall.column_time.size(), 3072u);
        live.s.fake.pointer = {100, 300, 0};  // in strip 1 (rows 266..515)
        update_readout(st.display, true, st.run.freeze != 0);
        std::string before = st.readout.readout_text;
        int32_t h = 1024 + 101;
        decibel_column(st, h, 3723.0f);
        put_pixel(st.screen, 101, 302, kWest);
        st.waterfall.column_x = static_cast<int16_t>(c.column_x);
        st.waterfall.strip_bottom = static_cast<int16_t>(c.strip_bottom);
        update_readout(st.display, true, st.run.freeze != 0);
        EXPECT_EQ(st.readout.readout_text != before, c.updates) << c.column_x << " " << c.strip_bottom;
        update_readout(st.display, false, st.run.freeze != 0);  // never without a block
        EXPECT_EQ(st.readout.readout_text != before, c.updates);
    }
}

TEST(Marks, RepaintedCornersKeepTheirNewColour) {
    Live live;
    Station& st = live.st();
    put_pixel(st.screen, 50, 104, kSouth);
    put_pixel(st.screen, 52, 100, kNorth);
    st.readout.cursor_x = 50;
    st.readout.cursor_y = 100;
    draw_marks(st.display);
    EXPECT_EQ(st.readout.saved[0], kSouth);
    EXPECT_EQ(st.readout.saved[3], kNorth);
    EXPECT_EQ(mark_pixels(st), 4);
    put_pixel(st.screen, 52, 104, kWhite);  // the waterfall paints over one corner (sum 765, not a mark)
    remove_marks(st.display);
    EXPECT_EQ(get_pixel(st.screen, 50, 104), kSouth);
    EXPECT_EQ(get_pixel(st.screen, 52, 100), kNorth);
    EXPECT_EQ(get_pixel(st.screen, 52, 104), kWhite);
    EXPECT_EQ(get_pixel(st.screen, 50, 100), kBlack);
}

// Marks drawn outside an update (switching the read-out on, the exports) are
// found again by the next removal, even when the cursor had moved in between.
TEST(Marks, RemovalFindsMarksDrawnAtAMovedCursor) {
    Live live;
    Station& st = live.st();
    live.s.fake.pointer = {300, 300, 0};
    update_readout(st.display, true, st.run.freeze != 0);
    live.s.fake.pointer = {500, 500, 0};
    update_readout(st.display, false, st.run.freeze != 0);  // marks at 500, numbers still for 300
    live.s.fake.pointer = {300, 300, 0};
    update_readout(st.display, false, st.run.freeze != 0);  // back where the numbers are: nothing to do
    remove_marks(st.display);           // key c: off ...
    EXPECT_EQ(mark_pixels(st), 0);
    draw_marks(st.display);             // ... and on again, at the cursor
    remove_marks(st.display);
    EXPECT_EQ(mark_pixels(st), 0);
    draw_marks(st.display);
    live.s.fake.pointer = {700, 400, 0};
    update_readout(st.display, true, st.run.freeze != 0);
    EXPECT_EQ(mark_pixels(st), 4);
}

}  // namespace
