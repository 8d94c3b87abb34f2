// SPDX-License-Identifier: GPL-3.0-or-later
// Spectrum (F12) and log (Shift-F12) exports: the files byte for byte, which
// columns and rows they read, the UTC wrap, failures, and the same numbers
// from a live waterfall and from its replayed snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "files/bmp_snapshot.h"
#include "files/text_export.h"
#include "support/scenario.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const Rgb kBlack{0, 0, 0};
const Rgb kEast{255, 0, 0};
const Rgb kNorth{128, 0, 255};
const Rgb kWest{0, 255, 255};

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lines without their CR LF; a line that does not end in CR LF keeps a marker.
std::vector<std::string> crlf_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> dir_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::current_path())) names.push_back(e.path().filename().string());
    return names;
}

void press(Station& st, const std::string& key) {
    st.run.last_key = key;
    handle_key(st);
}

// A painted column set up directly: its history record and its band pixels
// (row 0 at the bottom of the strip).
void paint_column(Station& st, int strip, int x, float time, float lo, float hi,
                  const std::function<Rgb(int row)>& colour) {
    const Geometry& g = st.geometry;
    size_t k = static_cast<size_t>(strip) * st.options.screen_width + x;
    st.waterfall.column_time[k] = time;
    st.waterfall.scale_lo[k] = lo;
    st.waterfall.scale_hi[k] = hi;
    int bottom = g.header_height + (strip + 1) * g.strip_height - 1;
    for (int r = 0; r < g.bins_shown; ++r) put_pixel(st.screen, x, bottom - r, colour(r));
}

void set_painting_position(Station& st, int strip, int x) {
    st.waterfall.strip_index = static_cast<int16_t>(strip);
    st.waterfall.column_x = static_cast<int16_t>(x);
    st.waterfall.history_index = static_cast<int16_t>(strip * st.options.screen_width + x);
    st.waterfall.strip_bottom = static_cast<int16_t>(st.geometry.header_height + (strip + 1) * st.geometry.strip_height - 1);
}

}  // namespace

TEST(SpectrumExport, FileByteForByte) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    const Rgb grey{64, 64, 64};
    paint_column(s.st, 0, 500, 3600, -65, -5, [&](int r) {
        return r == 0 ? kEast : r == 2 ? kNorth : r == 3 ? grey : kBlack;
    });
    s.st.readout.cursor_x = 499;  // box centre column 500
    s.st.readout.cursor_y = 100;
    press(s.st, kKeyF12);

    std::string text = file_text("cf120000.txt");
    std::vector<std::string> lines = crlf_lines(text);
    ASSERT_EQ(lines.size(), 2u + s.st.geometry.bins_shown);
    EXPECT_EQ(text.substr(0, 15 + 27), std::string(" time  3600 s\r\n") + " freq/Hz level/dB DOA/deg\r\n");
    EXPECT_EQ(lines[2], " 135500 -5  90 ");
    EXPECT_EQ(lines[3], " 135505.4 -65 -1 ");
    EXPECT_EQ(lines[4], " 135510.8 -5  0 ");
    EXPECT_EQ(lines[5], " 135516.2 -34.9 -1 ");
    for (size_t i = 6; i < lines.size(); ++i) {
        ASSERT_GE(lines[i].size(), 9u);
        EXPECT_EQ(lines[i].substr(lines[i].size() - 8), " -65 -1 ") << i;
    }
    // Frequencies rise line by line, the top of the band last.
    EXPECT_EQ(lines.back().substr(0, 9), " 138269.1");
    EXPECT_EQ(header_row(s.st, 26), "spectrum saved for 3600s  ");
}

// A black pixel reads -199 dB in the amplitude modes and the bottom of the dB
// window in mode 1, with no direction.
TEST(SpectrumExport, BlackPixelByLevelMode) {
    struct Case {
        float lo, hi;
        const char* level;
    };
    for (const Case& c : {Case{1024, -40, "-199"}, Case{1026, -40, "-199"}, Case{1027, -37, "-199"},
                          Case{-65, -5, "-65"}, Case{-80, -20, "-80"}}) {
        TempDir dir;
        Scenario s("");
        ASSERT_TRUE(s.started());
        paint_column(s.st, 0, 10, 100, c.lo, c.hi, [](int) { return kBlack; });
        s.st.readout.cursor_x = 9;
        s.st.readout.cursor_y = 400;
        take_spectrum_export(s.st);
        std::vector<std::string> lines = crlf_lines(file_text("cf120000.txt"));
        ASSERT_GT(lines.size(), 2u) << c.lo;
        EXPECT_EQ(lines[2], std::string(" 135500 ") + c.level + " -1 ") << c.lo;
    }
}

TEST(SpectrumExport, BoxAtTheRightEdgeReadsTheColumnLeftOfIt) {
    struct Case {
        int cursor_x, column;
    };
    for (const Case& c : {Case{1021, 1022}, Case{1023, 1023}}) {
        TempDir dir;
        Scenario s("");
        ASSERT_TRUE(s.started());
        // Only the expected column is painted; its neighbours are north, it is east.
        for (int x = 1019; x < 1024; ++x)
            paint_column(s.st, 0, x, x == c.column ? 50.0f : -1.0f, -65, -5,
                         [&](int) { return x == c.column ? kEast : kNorth; });
        s.st.readout.cursor_x = static_cast<int16_t>(c.cursor_x);
        s.st.readout.cursor_y = 200;
        take_spectrum_export(s.st);
        std::vector<std::string> lines = crlf_lines(file_text("cf120000.txt"));
        ASSERT_EQ(lines.size(), 2u + s.st.geometry.bins_shown) << c.cursor_x;
        EXPECT_EQ(lines[0], " time  50 s");
        EXPECT_EQ(lines[2], " 135500 -5  90 ") << c.cursor_x;
    }
}

TEST(SpectrumExport, UtcOffsetWrapsIntoThePreviousDay) {
    TempDir dir;
    Scenario s("UTC=1");
    ASSERT_TRUE(s.started());
    ASSERT_EQ(s.st.geometry.utc_offset_s, 3600);
    paint_column(s.st, 0, 1, 1800, -65, -5, [](int) { return kBlack; });
    s.st.readout.cursor_x = 0;  // box centre column 1
    s.st.readout.cursor_y = 100;
    take_spectrum_export(s.st);
    EXPECT_EQ(crlf_lines(file_text("cf120000.txt"))[0], " time  84600 s");
    EXPECT_EQ(header_row(s.st, 27), "spectrum saved for 84600s  ");
}

TEST(SpectrumExport, NothingWithoutReadOutOrOnAnUnpaintedColumn) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    paint_column(s.st, 0, 300, 3600, -65, -5, [](int) { return kEast; });
    const std::string header = header_row(s.st, 35);
    s.st.readout.cursor_x = 299;
    s.st.readout.cursor_y = 300;
    s.st.options.readout_on = 0;
    press(s.st, kKeyF12);
    press(s.st, kKeyShiftF12);
    EXPECT_TRUE(dir_entries().empty());
    EXPECT_EQ(header_row(s.st, 35), header);
    s.st.options.readout_on = 1;
    s.st.readout.cursor_x = 300;  // centre column 301 was never painted
    press(s.st, kKeyF12);
    EXPECT_TRUE(dir_entries().empty());
    EXPECT_EQ(header_row(s.st, 35), header);
}

TEST(LogExport, FileByteForByte) {
    TempDir dir;
    Scenario s("");
    ASSERT_TRUE(s.started());
    // One bright pixel one row above the strip's bottom, black neighbours: the
    // read-out takes that row's frequency and level unchanged.
    const int bright_row = 1;
    paint_column(s.st, 0, 0, 3600, -65, -5, [&](int r) { return r == bright_row ? kEast : kBlack; });
    // A dimmer middle column: a box wider than one column would find its right
    // neighbour's brighter pixel instead.
    paint_column(s.st, 0, 1, 3601, -65, -5, [&](int r) { return r == bright_row ? Rgb{200, 0, 0} : kBlack; });
    paint_column(s.st, 0, 2, 3602.5f, -65, -5, [&](int r) { return r == bright_row ? kWest : kBlack; });
    set_painting_position(s.st, 0, 3);
    s.st.readout.cursor_x = 700;
    s.st.readout.cursor_y = 768 - 6;  // box rows 762..766
    press(s.st, kKeyShiftF12);

    EXPECT_EQ(file_text("ct120000.txt"),
              " time/s freq/Hz level/dB DOA/deg\r\n"
              " 3600  135505.4 -5  90 \r\n"
              " 3601  135505.4 -17.9  90 \r\n"
              " 3602.5  135505.4 -5  270 \r\n");
    EXPECT_EQ(header_row(s.st, 26), "log saved for 135505.4Hz  ");
    // The cursor box is as it was.
    EXPECT_EQ(s.st.readout.cursor_x, 700);
    EXPECT_EQ(s.st.readout.cursor_y, 762);
    EXPECT_EQ(s.st.readout.box_w, 2);
}

// The first data line of the log: painted columns only, oldest first, from the
// column right of the newest once the waterfall has wrapped; every strip at
// the cursor's row offset.
TEST(LogExport, ColumnsInPaintingOrder) {
    struct Case {
        const char* tail;
        int strips_full;  // strips painted all across
        int last_strip_columns;
        size_t lines;
        float first_time;
    };
    for (const Case& c : {Case{"", 0, 100, 100, 1000}, Case{"", 1, 10, 1024, 1000},
                          Case{"STR=2", 1, 10, 1034, 1000}}) {
        TempDir dir;
        Scenario s(c.tail);
        ASSERT_TRUE(s.started());
        const int w = 1024;
        const int r = 300;  // cursor row offset in its strip, inside the band
        // Box rows east, the rest of the band north: a wrong row shows bearing 0.
        auto colour = [&](int row_from_bottom) {
            int offset = s.st.geometry.strip_height - 1 - row_from_bottom;
            return offset >= r && offset <= r + 4 ? kEast : kNorth;
        };
        float t = 1000;
        int position_strip = c.strips_full, position_x = c.last_strip_columns;
        if (c.strips_full == 1 && s.st.options.strips == 1) {
            // Wrapped: columns position_x.. are from the first round, older.
            for (int x = position_x; x < w; ++x) paint_column(s.st, 0, x, t++, -65, -5, colour);
            for (int x = 0; x < position_x; ++x) paint_column(s.st, 0, x, t++, -65, -5, colour);
            position_strip = 0;
        } else {
            for (int strip = 0; strip < c.strips_full; ++strip)
                for (int x = 0; x < w; ++x) paint_column(s.st, strip, x, t++, -65, -5, colour);
            for (int x = 0; x < c.last_strip_columns; ++x)
                paint_column(s.st, c.strips_full, x, t++, -65, -5, colour);
        }
        set_painting_position(s.st, position_strip, position_x);
        s.st.readout.cursor_x = 500;
        s.st.readout.cursor_y = static_cast<int16_t>(s.st.geometry.header_height + r);
        take_log_export(s.st);

        std::vector<std::string> lines = crlf_lines(file_text("ct120000.txt"));
        ASSERT_EQ(lines.size(), 1 + c.lines) << c.tail;
        EXPECT_EQ(lines[0], " time/s freq/Hz level/dB DOA/deg");
        std::istringstream first(lines[1]);
        float first_time = 0;
        first >> first_time;
        EXPECT_EQ(first_time, c.first_time) << c.tail;
        size_t ascending = 0, east = 0;
        float previous = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            std::istringstream in(lines[i]);
            float time = 0;
            in >> time;
            if (i == 1 || time > previous) ++ascending;
            previous = time;
            if (lines[i].size() > 4 && lines[i].substr(lines[i].size() - 4) == " 90 ") ++east;
        }
        EXPECT_EQ(ascending, c.lines) << c.tail;
        EXPECT_EQ(east, c.lines) << c.tail;
    }
}

// An export that cannot be written leaves no partial file and says why; a
// directory in the way fails for every user, root included.
TEST(Exports, UnwritableNameLeavesNothingAndTellsWhy) {
    struct Case {
        std::string key;
        const char* name;
    };
    for (const Case& c : {Case{kKeyF12, "cf120000.txt"}, Case{kKeyShiftF12, "ct120000.txt"}}) {
        TempDir dir;
        Scenario s("");
        ASSERT_TRUE(s.started());
        paint_column(s.st, 0, 20, 3600, -65, -5, [](int) { return kEast; });
        set_painting_position(s.st, 0, 21);
        s.st.readout.cursor_x = 19;
        s.st.readout.cursor_y = 300;
        fs::create_directory(c.name);
        press(s.st, c.key);
        EXPECT_EQ(dir_entries(), std::vector<std::string>{c.name});
        EXPECT_TRUE(fs::is_empty(c.name));
        const std::string line = std::string("cannot write ") + c.name + ": Is a directory";
        EXPECT_EQ(header_row(s.st, static_cast<int>(line.size())), line);
        // The run goes on and the next try, a second later, writes the file.
        s.fake.now += 1;
        press(s.st, c.key);
        std::string later = std::string(c.name).replace(7, 1, "1");
        EXPECT_TRUE(fs::is_regular_file(later)) << later;
    }
}

namespace {

// Live columns through the real painting path: a pattern of levels and bearings
// that changes from row to row and column to column.
void paint_live_columns(Station& st, int columns) {
    for (int c = 0; c < columns; ++c) {
        for (int16_t r = 0; r < st.geometry.bins_shown; ++r) {
            int k = (r * 7 + c * 3) % 50;
            float p = (k == 0 ? 1e-4f : 1e-6f * static_cast<float>(1 + k));
            float theta = static_cast<float>((r * 13 + c * 5) % 360) * 3.14159265f / 180;
            float m = (r % 5 == 0) ? 0.0f : 0.4f;
            paint_bin(st.display, r, p, m * p * std::cos(theta), m * p * std::sin(theta));
        }
        finish_column(st.display);
    }
}

std::string only_file_with_prefix(const std::string& prefix) {
    std::string found;
    for (const std::string& n : dir_entries())
        if (n.rfind(prefix, 0) == 0) found = n;
    return found;
}

}  // namespace

// A live waterfall saved with "f" and replayed with LOADBMP= gives the same
// spectrum at the same place: frequencies, levels and bearings line for line.
TEST(Exports, ReplayedSnapshotGivesTheLiveSpectrum) {
    TempDir dir;
    const int cx = 150, cy = 300;
    std::string live_text;
    std::string bmp;
    {
        Scenario live("");
        ASSERT_TRUE(live.started());
        live.fake.clock_step = 0.05f;
        paint_live_columns(live.st, 300);
        live.fake.clock_step = 0;
        live.st.readout.cursor_x = cx;
        live.st.readout.cursor_y = cy;
        press(live.st, "f");
        press(live.st, kKeyF12);
        bmp = only_file_with_prefix("cs");
        std::string cf = only_file_with_prefix("cf");
        ASSERT_FALSE(bmp.empty());
        ASSERT_FALSE(cf.empty());
        live_text = file_text(cf);
        fs::remove(cf);
    }
    Scenario replay("LOADBMP=" + bmp);
    ASSERT_TRUE(replay.started());
    replay.fake.pointer = MouseState{cx, cy, 0};
    replay.fake.keys = {kKeyF12, "q"};
    EXPECT_EQ(replay.run_loop(), 0);
    EXPECT_EQ(replay.st.readout.cursor_x, cx);
    EXPECT_EQ(replay.st.readout.cursor_y, cy);
    std::string cf = only_file_with_prefix("cf");
    ASSERT_FALSE(cf.empty());

    std::vector<std::string> a = crlf_lines(live_text), b = crlf_lines(file_text(cf));
    ASSERT_EQ(a.size(), 2u + replay.st.geometry.bins_shown);
    ASSERT_EQ(b.size(), a.size());
    // The time line differs (the replay numbers its columns from 0); the rest is equal.
    size_t differing = 0, with_bearing = 0;
    for (size_t i = 1; i < a.size(); ++i) {
        if (a[i] != b[i]) ++differing;
        if (a[i].size() > 3 && a[i].substr(a[i].size() - 3) != "-1 ") ++with_bearing;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(with_bearing, 100u);  // the comparison covers real bearings, not only grey
}

namespace {

// The data lines of the one log export in the directory, which is then removed.
std::vector<std::string> take_log() {
    const std::string name = only_file_with_prefix("ct");
    if (name.empty()) return {};
    std::vector<std::string> lines = crlf_lines(file_text(name));
    fs::remove(name);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

// A log line without its time field: what a replay, which numbers its columns
// from 0, gives alike.
std::string after_time(const std::string& line) {
    size_t at = line.find_first_not_of(' ');
    at = line.find(' ', at == std::string::npos ? 0 : at);
    return at == std::string::npos ? "" : line.substr(at);
}

float level_field(const std::string& line) {
    float time = 0, freq = 0, level = 0;
    std::istringstream(line) >> time >> freq >> level;
    return level;
}

}  // namespace

// Marks painted on the waterfall are no measurements: the row history leaves out
// the columns where the box reads a grid tick or a time mark and writes every
// other line as the same columns painted without marks give it, live and replayed.
TEST(LogExport, LeavesOutTheColumnsOfGridTicksAndTimeMarks) {
    constexpr int kColumns = 60;
    for (bool band_bottom : {false, true}) {
        TempDir dir;
        std::vector<std::string> marked, plain;
        size_t mark_columns = 0;
        std::string bmp;
        int16_t box_x = 500, box_y = 0;
        for (bool marks : {true, false}) {
            // A time mark every 20 columns, or none; the grid as built, or none.
            Scenario s(std::string("DBMIN=-100 DBMAX=0 ") + (marks ? "TI=1" : "TI=100000"));
            ASSERT_TRUE(s.started());
            Station& st = s.st;
            std::vector<int16_t>& ticks = st.scales.tick_count;
            int tick_row = 10;
            while (tick_row < st.geometry.bins_shown && ticks[static_cast<size_t>(tick_row)] == 0) ++tick_row;
            ASSERT_LT(tick_row, st.geometry.bins_shown);
            if (!marks) std::fill(ticks.begin(), ticks.end(), int16_t{0});
            // The box's middle row on the tick row, or the box on the band's lowest five rows.
            const int middle = band_bottom ? 2 : tick_row;
            box_y = static_cast<int16_t>(st.waterfall.strip_bottom - middle - st.readout.box_h / 2);

            s.fake.clock_step = 0.05f;
            paint_live_columns(st, kColumns);
            s.fake.clock_step = 0;
            st.readout.cursor_x = box_x;
            st.readout.cursor_y = box_y;
            take_log_export(st);
            (marks ? marked : plain) = take_log();
            if (!marks) continue;
            for (int x = 0; x < kColumns; ++x) {
                bool white = false;
                for (int y = box_y; y <= box_y + st.readout.box_h; ++y) white = white || get_pixel(st.screen, x, y) == Rgb{255, 255, 255};
                if (white) ++mark_columns;
            }
            bmp = snapshot_name(st.options, st.platform);
            take_snapshot(st);
        }
        const char* where = band_bottom ? "time marks" : "grid ticks";
        ASSERT_EQ(plain.size(), static_cast<size_t>(kColumns)) << where;
        EXPECT_GT(mark_columns, 0u) << where;
        ASSERT_EQ(marked.size(), kColumns - mark_columns) << where;
        // Every line written is the line of the same column without marks, in order.
        size_t j = 0;
        for (const std::string& line : marked) {
            while (j < plain.size() && plain[j] != line) ++j;
            EXPECT_LT(j, plain.size()) << where << ": " << line;
            ++j;
        }
        for (const std::string& line : marked) EXPECT_LE(level_field(line), 0.0f) << where << ": " << line;

        // The replay takes the picture's marks alike.
        Scenario replay("DBMIN=-100 DBMAX=0 LOADBMP=" + bmp);
        ASSERT_TRUE(replay.started());
        replay.st.run.freeze = 1;
        replay_snapshot(replay.st);
        fill_replay_history(replay.st.display);
        replay.st.readout.cursor_x = box_x;
        replay.st.readout.cursor_y = box_y;
        take_log_export(replay.st);
        std::vector<std::string> replayed = take_log();
        ASSERT_GE(replayed.size(), marked.size()) << where;
        for (size_t i = 0; i < marked.size(); ++i) EXPECT_EQ(after_time(replayed[i]), after_time(marked[i])) << where << " line " << i;
    }
}
