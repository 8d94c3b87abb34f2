// SPDX-License-Identifier: GPL-3.0-or-later
// The waterfall images: labels at the grid's rows, the file names of the
// pattern, and a headless station that grabs on its columns' time, keeps the
// newest files and writes the screen's own pixels.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "files/waterfall_grab.h"
#include "gfx/frame_buffer.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(WaterfallGrab, LabelsEveryRowWhoseBinHoldsAMultipleOfTheStep) {
    struct Case {
        double f0, bin, step;
        int rows;
    };
    for (const Case& c : {Case{135500, 5513.0 / 1024, 100, 513}, Case{136000.25, 0.05, 1, 700},
                          Case{0, 187.5, 5000, 129}}) {
        const int y_bottom = 751;
        const auto labels = frequency_labels(c.f0, c.bin, c.rows, y_bottom, c.step);
        // Every multiple of the step within the band above row 0 is labelled once, at its row.
        const long first = static_cast<long>(std::ceil((c.f0 + c.bin / 2) / c.step));
        // The band reaches half a bin past its top row, hence rows - 0.5. In the first case 135500
        // Hz sits on row 0 and gets no label, so the multiples run from 1356 to 1382 and 27 labels
        // are due.
        const long last = static_cast<long>(std::floor((c.f0 + (c.rows - 0.5) * c.bin) / c.step));
        ASSERT_EQ(static_cast<long>(labels.size()), last - first + 1) << c.bin;
        for (size_t i = 0; i < labels.size(); ++i) {
            const double hz = std::stod(labels[i].text);
            EXPECT_DOUBLE_EQ(hz, (first + static_cast<long>(i)) * c.step) << c.bin;
            const int row = y_bottom - labels[i].y;
            // A label may lie at most half a bin from its row's centre. 135600 Hz is 18.57 bins of
            // 5.38 Hz above 135500, so it belongs on row 19, about 2.3 Hz off. The 1e-9 allows for
            // rounding when a multiple falls exactly between two rows.
            EXPECT_LE(std::fabs(c.f0 + row * c.bin - hz), c.bin / 2 + 1e-9) << labels[i].text;
        }
    }
}

TEST(WaterfallGrab, TheLabelStepIsAGridSpacingAtLeastTheGivenRowsApart) {
    struct Case {
        double bin;
        double step;
    };
    // The step must span at least 14 rows: 14 bins of 5.38 Hz make 75 Hz, which gives 100. With
    // 100 Hz bins the need is 1400 Hz and the answer 5000, so 2000 is not among the spacings.
    for (const Case& c : {Case{5513.0 / 1024, 100}, Case{0.05, 1}, Case{0.005, 0.1}, Case{30, 500},
                          Case{100, 5000}, Case{1000, 50000}})
        EXPECT_DOUBLE_EQ(label_step_hz(c.bin, 14), c.step) << c.bin;
}

TEST(WaterfallGrab, NamesFromThePatternInUtcAndWhatCountsAsOneOfThem) {
    // 2026-12-24 21:07:03.250 UTC
    const int64_t ms = 1798146423250;
    // The milliseconds are dropped, the directory part is kept, and an empty pattern gives an
    // empty name.
    EXPECT_EQ(grab_file_name("grabs/%Y%m%d-%H%M%S.png", ms), "grabs/20261224-210703.png");
    EXPECT_EQ(grab_file_name("w-%j-%%.png", ms), "w-358-%.png");
    EXPECT_EQ(grab_file_name("", ms), "");

    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // The pattern's directory is left out of the comparison, since the names are bare file names.
    // The plus sign must be taken literally: read as a repetition it would let gg1798146423.png
    // through.
    for (const Case& c : {Case{"grabs/g-%H%M%S.png", "g-210703.png", true},
                          Case{"g-%H%M%S.png", "g-210703.png.part", false},  // a temporary file
                          Case{"g-%H%M%S.png", "g-2107.png", false}, Case{"g-%H%M%S.png", "notes.txt", false},
                          Case{"g+%s.png", "g+1798146423.png", true}, Case{"g+%s.png", "gg1798146423.png", false},
                          Case{"%A.png", "Thursday.png", true}})
        EXPECT_EQ(matches_grab_pattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(WaterfallGrab, TheTimerGrabsOncePerIntervalOfTheColumnsTime) {
    GrabWriter w;
    w.settings.pattern = "g.png";
    w.settings.every_s = 2.5;
    std::vector<int64_t> grabbed;
    // The first reading is due at once. After that 2.5 s must pass on the times handed in, so 101
    // readings 100 ms apart give five grabs.
    for (int64_t t = 1000000; t <= 1010000; t += 100)
        if (grab_due(w, t)) grabbed.push_back(t);
    EXPECT_EQ(grabbed, (std::vector<int64_t>{1000000, 1002500, 1005000, 1007500, 1010000}));
    // A clock set back does not hold the images back.
    EXPECT_TRUE(grab_due(w, 5000));
    // The grab at 5000 restarts the interval from the earlier time, so 100 ms later nothing is
    // due.
    EXPECT_FALSE(grab_due(w, 5100));
}

// A capture file of a tone at bin 100 in E and H.
void write_capture_file(const std::string& path, long frames) {
    std::ofstream out(path, std::ios::binary);
    for (long j = 0; j < frames; ++j) {
        // 100.3 cycles in 1024 samples put the tone nearest bin 100. The second term is a
        // repeatable noise from -20 to 20, so the sum stays within 3020 and fits 16 bits.
        const auto v = static_cast<int16_t>(std::lround(3000 * std::cos(2 * 3.14159265358979 * 100.3 * j / 1024) +
                                                        (j * 7919 % 41) - 20));
        // One frame is two 16-bit samples, low byte first, with the same value in both channels.
        const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                               static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
        out.write(bytes, 4);
    }
}

struct Png {
    int width = 0, height = 0;
    std::vector<uint32_t> px;  // 0xRRGGBB
};

// A file that cannot be read gives a 0 by 0 picture with no pixels, so callers must check the size
// before indexing. Rows are found by cairo's stride in bytes but stored without padding, which
// makes the index y * width + x.
Png read_png(const std::string& path) {
    Png p;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        p.width = cairo_image_surface_get_width(s);
        p.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.px.push_back(reinterpret_cast<const uint32_t*>(d + static_cast<size_t>(y) * stride)[x] & 0xFFFFFF);
    }
    cairo_surface_destroy(s);
    return p;
}

TEST(WaterfallGrab, AHeadlessStationKeepsTheNewestImagesOfItsScreen) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.args.headless = true;
    st.args.station = "s1";
    st.args.grab_pattern = "g-%s.png";
    st.args.grab_every_s = 1;
    st.args.grab_keep = 10;
    // Each clock reading a second later: an image every column, each of its own name.
    fake.clock_step = 1.0;
    fake.recorder_exited = true;
    const long columns = 100;
    // A column takes 1024 frames and starts 512 after the one before, so 99 * 512 + 1024 = 51712
    // frames make exactly 100 columns.
    write_capture_file(dir.file("audio.dat"), (columns - 1) * 512 + 1024);
    {
        std::ofstream other(dir.file("notes.txt"));
        other << "not an image of the pattern\n";
    }
    ASSERT_EQ(run_station(st, "SERVER=2 SR=5513"), 0);
    ASSERT_EQ(st.analyzer.columns_finished, columns);

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    // Directory order is unspecified. The seconds in the names have equally many digits, so
    // sorting by text is sorting by time, and notes.txt comes after every g- name; names[9] is
    // then the newest image.
    std::sort(names.begin(), names.end());
    // The count also requires that audio.dat is gone once the run has ended.
    ASSERT_EQ(names.size(), 11u) << "ten images and the other file";
    EXPECT_EQ(names.back(), "notes.txt");
    // The ten newest: the last ten columns' seconds, one apart at least.
    for (size_t i = 0; i + 1 < 10; ++i) EXPECT_LT(names[i], names[i + 1]);
    for (const auto& n : names) EXPECT_EQ(n.find(".part"), std::string::npos) << n;

    // The newest image holds the screen's waterfall as it was left, pixel for pixel.
    const Png png = read_png(dir.file(names[9]));
    const int w = st.options.screen_width;
    const int h = st.geometry.strip_height * st.options.strips;
    // These must stop the test on failure, because the loops below index the pixels without a
    // check.
    ASSERT_GT(png.width, w);
    ASSERT_GT(png.height, h);
    // Find the waterfall part: the caption is a plain frame around it.
    const int left = png.width - w - 12, top = 8;
    long differ = 0, lit = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Packed as 0xRRGGBB to compare directly with the pixels from read_png.
            const Rgb c = get_pixel(st.screen, x, st.geometry.waterfall_top + y);
            const uint32_t want = (static_cast<uint32_t>(c.red) << 16) | (static_cast<uint32_t>(c.green) << 8) |
                                  static_cast<uint32_t>(c.blue);
            const uint32_t got = png.px[static_cast<size_t>(top + y) * png.width + left + x];
            differ += got != want;
            lit += want != 0;
        }
    EXPECT_EQ(differ, 0);
    // Two black pictures would also agree, so more than 1000 pixels must be lit.
    EXPECT_GT(lit, columns * 10) << "the tone painted in every column";
    // The caption: text and the level key beside and below the picture.
    long caption = 0;
    // Only rows below the picture are counted. The packed value is compared as one number, so red
    // weighs most: 0x810000 counts, 0x00FFFF does not.
    for (int y = top + h; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) caption += png.px[static_cast<size_t>(y) * png.width + x] > 0x808080;
    EXPECT_GT(caption, 500);
}

TEST(WaterfallGrab, AnImageThatCannotBeWrittenIsToldOnceAndTheStationGoesOn) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.args.headless = true;
    // The directory does not exist, so no image can be written there.
    st.args.grab_pattern = dir.file("missing/g-%s.png");
    st.args.grab_every_s = 1;
    st.args.log_path = dir.file("log.csv");
    fake.clock_step = 1.0;
    fake.recorder_exited = true;
    write_capture_file(dir.file("audio.dat"), 20 * 512 + 1024);
    ASSERT_EQ(run_station(st, "SERVER=2 SR=5513"), 0);
    long told = 0;
    // Many grabs fall due during the run, yet only the first failure may leave a message.
    for (const auto& d : fake.diagnostics) told += d.find("waterfall image") != std::string::npos;
    EXPECT_EQ(told, 1);
    // 20 * 512 + 1024 frames make 21 columns, so the failures cost none of them.
    EXPECT_EQ(st.analyzer.columns_finished, 21);
    // A failed grab must not create the directory either.
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

}  // namespace
