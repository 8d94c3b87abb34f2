// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-fix against messages and files from anyone: clocks far ahead,
// messages of megabytes, forged runs, full disks, FIFOs and links in place of
// files, inputs that never end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/bearing_text.h"
#include "base/json_fields.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "tools/fix/fix_tool.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

constexpr int64_t kStart = 1798068600000LL;  // 2026-12-23T23:30:00Z [ms]

std::string bearing_message(const std::string& station, int64_t time_ms, double bearing, int64_t run, int64_t seq) {
    BearingRecord b;
    b.time_utc_ms = time_ms;
    b.station = station;
    b.freq_hz = 137100;
    b.level_db = -40;
    b.bearing_deg = bearing;
    b.clarity = 0.9;
    b.snr_db = 50;
    b.run = run;
    b.seq = seq;
    return bearing_json(b);
}

void place(FixTool& t, const std::string& name, LatLon p) {
    receive_message(t, "moravine/" + name + "/info",
                    info_json(StationInfo{name, p.lat, p.lon, 5.38}), 0);
}

// Two honest stations' 20 s of bearings of one transmitter (--window 5
// --hold 8), with what else arrives; the fix lines made.
struct Extra {
    double at_s;  // wall time of arrival, the honest bearings arrive from 0 on [s]
    std::string station;
    int64_t time_ms;
};
std::vector<std::string> honest_run(const std::vector<Extra>& extra, bool with_clock, FixTool& t) {
    t.options.settings.window_s = 5;
    t.options.hold_s = 8;
    t.collector.window_s = 5;
    t.collector.hold_s = 8;
    const LatLon target{50.3, 8.9};
    const LatLon north = destination(target, 10, 180), west = destination(target, 260, 250);
    place(t, "north", north);
    place(t, "west", west);
    place(t, "forger", destination(target, 170, 120));
    std::vector<std::string> fixes;
    auto collect = [&](double now) {
        for (const Fix& f : process_windows(t, now, false)) fixes.push_back(fix_csv_line(f));
    };
    // The wall clock runs with the honest stations' clocks: wall 0 is kStart.
    auto clock = [&](double now) { return with_clock ? kStart + static_cast<int64_t>(now * 1000) : kNoClock; };
    size_t next = 0;
    for (int i = 0; i < 200; ++i) {
        const double now = 0.1 * i;
        for (; next < extra.size() && extra[next].at_s <= now; ++next) {
            const Extra& e = extra[next];
            receive_message(t, "moravine/" + e.station + "/bearing",
                            bearing_message(e.station, e.time_ms, 123, 1, static_cast<int64_t>(next)), e.at_s,
                            clock(e.at_s));
            collect(e.at_s);
        }
        const int64_t time = kStart + 100 * i;
        receive_message(t, "moravine/north/bearing",
                        bearing_message("north", time, initial_bearing_deg(north, target), 7, i), now, clock(now));
        receive_message(t, "moravine/west/bearing",
                        bearing_message("west", time, initial_bearing_deg(west, target), 9, i), now, clock(now));
        collect(now);
    }
    for (const Fix& f : process_windows(t, 40, true)) fixes.push_back(fix_csv_line(f));
    return fixes;
}

// A bearing dated 2099 sent 15 s before the honest ones, and a station whose
// clock is an hour fast sending all along, leave the honest fixes as they are.
TEST(FixHostile, NoClockAheadHoldsBackAnotherStation) {
    FixTool control;
    const auto want = honest_run({}, true, control);
    ASSERT_EQ(want.size(), 4u);  // 20 s in windows of 5 s
    std::vector<Extra> extra{{-15, "forger", 4070908800000LL}};  // 2099-01-01
    for (int i = 0; i < 200; ++i) extra.push_back({0.1 * i, "fast", kStart + 3600000 + 100 * i});
    for (bool with_clock : {true, false}) {
        FixTool t;
        EXPECT_EQ(honest_run(extra, with_clock, t), want) << (with_clock ? "with" : "without") << " the clock";
        EXPECT_EQ(t.collector.late, 0);
        // With the tool's clock the bearings ahead are refused and counted; without
        // it they are taken, and only finish windows of their own.
        EXPECT_EQ(t.counts.ahead, with_clock ? 201 : 0);
        if (with_clock) {
            EXPECT_NE(summary_line(t).find("201 dated ahead of this clock refused"), std::string::npos);
        }
    }
    // Ten minutes ahead is a clock that is a little off, still taken.
    FixTool t;
    receive_message(t, "moravine/north/bearing", bearing_message("north", kStart + 599000, 45, 1, 1), 0, kStart);
    EXPECT_EQ(t.counts.bearings, 1);
    EXPECT_EQ(t.counts.ahead, 0);
}

// Megabytes of '[' cost their length, not a hundred times it; nesting is
// bounded before the parser sees it.
TEST(FixHostile, MessagesAreCappedInSizeAndDepthBeforeParsing) {
    const std::string brackets(10 << 20, '[');
    std::string why;
    const int64_t before = peak_memory_kb();
    EXPECT_FALSE(parse_bearing_json(brackets, why));
    EXPECT_EQ(why, "10485760 bytes, more than a station sends (4096)");
    EXPECT_FALSE(parse_info_json(brackets, why));
    EXPECT_NE(why.find("10485760 bytes"), std::string::npos);
    FixTool t;
    receive_message(t, "moravine/a/bearing", brackets, 0);
    receive_message(t, "moravine/a/info", brackets, 0);
    EXPECT_EQ(t.counts.malformed, 2);
    EXPECT_LT(peak_memory_kb() - before, 64 * 1024);

    const std::string deep = std::string(9, '[') + std::string(9, ']');
    EXPECT_FALSE(parse_bearing_json(deep, why));
    EXPECT_EQ(why, "nested deeper than 8");
    // Brackets inside strings are text, not nesting.
    const std::string good = bearing_message("a", kStart, 45, 1, 1);
    std::string quoted = good;
    quoted.insert(quoted.size() - 1, R"(,"note":"[[[[[[[[[[\"[[[[")");
    EXPECT_TRUE(parse_bearing_json(quoted, why)) << why;
    EXPECT_EQ(json_shape_problem(std::string(4096, ' '), kMaxMessageBytes, kMaxJsonDepth), "");
    EXPECT_NE(json_shape_problem(std::string(4097, ' '), kMaxMessageBytes, kMaxJsonDepth), "");
    EXPECT_EQ(json_shape_problem(std::string(100000, ' '), kMaxBatchBytes, kMaxJsonDepth), "");
}

TEST(FixHostile, SeenNumbersAreAWindowPerRun) {
    RunSeen r;
    EXPECT_TRUE(mark_seen(r, 5));
    EXPECT_FALSE(mark_seen(r, 5));
    EXPECT_TRUE(mark_seen(r, 4));
    EXPECT_TRUE(mark_seen(r, 5 + RunSeen::kWindow - 1));  // 5 is still inside
    EXPECT_FALSE(mark_seen(r, 5));
    EXPECT_TRUE(mark_seen(r, 5 + RunSeen::kWindow));  // 5 falls out; its slot is the new number's
    EXPECT_FALSE(mark_seen(r, 5 + RunSeen::kWindow));
    EXPECT_FALSE(mark_seen(r, 5 + RunSeen::kWindow - 1));
    // A jump far up clears the whole window.
    EXPECT_TRUE(mark_seen(r, 10 * RunSeen::kWindow));
    for (int64_t n = 9 * RunSeen::kWindow + 1; n < 10 * RunSeen::kWindow; n += 997) EXPECT_TRUE(mark_seen(r, n)) << n;
    EXPECT_EQ(r.bits.size(), static_cast<size_t>(RunSeen::kWindow / 64));
}

// A new run in every message, under one name or under many, keeps the memory
// of runs bounded, and says so once per station.
TEST(FixHostile, RunsAreBoundedPerStationAndInAll) {
    FixTool t;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 600; ++i)
        receive_message(t, "moravine/north/bearing", bearing_message("north", kStart, 45, 1000 + i, 0), i * 0.01);
    EXPECT_LE(t.seen.size(), kRunsPerStation);
    EXPECT_EQ(t.runs_forgotten, 600 - static_cast<long>(kRunsPerStation));
    // The newest run is still known: its resend is a duplicate.
    receive_message(t, "moravine/north/bearing", bearing_message("north", kStart, 45, 1599, 0), 7);
    EXPECT_EQ(t.counts.duplicates, 1);
    for (int i = 0; i < 20000; ++i) {
        const std::string name = "s" + std::to_string(i);
        receive_message(t, "moravine/" + name + "/bearing", bearing_message(name, kStart, 45, 1, 0), 10 + i * 0.01);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_LE(t.seen.size(), kRunsKept);
    // Names beyond the most stations known are not remembered at all.
    EXPECT_EQ(t.per_station.size(), kMaxStations);
    EXPECT_EQ(t.counts.malformed, 20001 - static_cast<long>(kMaxStations));
    EXPECT_NE(told.find("the message numbers of an old run of station north are forgotten (more than 8 runs of one "
                        "station); a late resend of it would count twice"),
              std::string::npos)
        << told.substr(0, 400);
    EXPECT_EQ(told.find("station north", told.find("station north") + 1), std::string::npos) << "told once";
    EXPECT_LE(std::count(told.begin(), told.end(), '\n'), 101);
}

// The disk fills (here: the file reaches its size limit) in the middle of a
// line: the line is cut back, the file holds whole lines, it is told once,
// and the run knows an output was lost.
TEST(FixHostile, AFullDiskLeavesWholeLines) {
    TempDir dir;
    FixTool t;
    t.options.record = dir.file("record.csv");
    t.options.out = dir.file("fixes.csv");
    ASSERT_EQ(open_fix_outputs(t), "");
    std::string why;
    const BearingRecord b = *parse_bearing_json(bearing_message("north", kStart, 45, 1, 0), why);
    const std::string line = bearing_csv_line(b);
    const off_t room = static_cast<off_t>(std::string(kBearingLogHeader).size() + 1 + 2 * (line.size() + 1) + 10);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = static_cast<rlim_t>(room);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) {
        BearingRecord c = b;
        c.seq = i;
        receive_bearing(t, c, 0);
    }
    const std::string told = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    close_fix_outputs(t);
    EXPECT_EQ(t.counts.bearings, 5);  // still taken for fixes
    EXPECT_TRUE(t.output_lost);
    const std::string text = read_text(t.options.record);
    EXPECT_EQ(text, std::string(kBearingLogHeader) + "\n" + line + "\n" + line + "\n");
    EXPECT_EQ(told, "moravine-fix: " + t.options.record + ": File too large; the torn line (10 bytes) was cut back; "
                    "that file is not written any more\n");

    // A torn line an earlier run left is cut back before anything is appended.
    { std::ofstream(t.options.record, std::ios::app) << "2026-12-23T23:30:0"; }
    FixTool again;
    again.options.record = t.options.record;
    testing::internal::CaptureStderr();
    ASSERT_EQ(open_fix_outputs(again), "");
    const std::string note = testing::internal::GetCapturedStderr();
    receive_bearing(again, b, 0);
    close_fix_outputs(again);
    EXPECT_EQ(read_text(t.options.record), text + line + "\n");
    EXPECT_EQ(note, "moravine-fix: " + t.options.record + ": its last line was torn (18 bytes without a line end), cut back\n");
    EXPECT_FALSE(again.output_lost);
}

// Paths that are not files to write lines or maps into are refused at once
// with their reason: nothing blocks, nothing is replaced.
TEST(FixHostile, OutputsThatAreNotPlainFilesAreRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(symlink("elsewhere.png", "link.png"), 0);
    std::filesystem::create_directory("dir");
    struct Case {
        std::string FixToolOptions::*field;
        const char* path;
        const char* error;
    };
    const Case cases[] = {
        {&FixToolOptions::out, "pipe", "pipe: a FIFO with no reader"},
        {&FixToolOptions::record, "pipe", "pipe: a FIFO with no reader"},
        {&FixToolOptions::out, "dir", "dir: is a directory"},
        {&FixToolOptions::png, "link.png", "link.png: is a symbolic link: the map is replaced whole, give a regular file"},
        {&FixToolOptions::geojson, "pipe", "pipe: is a FIFO: the map is replaced whole, give a regular file"},
        {&FixToolOptions::png, "dir", "dir: is a directory: the map is replaced whole, give a regular file"},
    };
    for (const Case& c : cases) {
        FixTool t;
        t.options.*c.field = c.path;
        EXPECT_EQ(open_fix_outputs(t), c.error);
        close_fix_outputs(t);
    }
    EXPECT_TRUE(std::filesystem::is_symlink("link.png"));
    EXPECT_FALSE(std::filesystem::exists("elsewhere.png"));
    // A FIFO with a reader takes the lines.
    const int reader = open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    FixTool t;
    t.options.out = "pipe";
    EXPECT_EQ(open_fix_outputs(t), "");
    close_fix_outputs(t);
    char buf[256] = {};
    EXPECT_EQ(read(reader, buf, sizeof buf - 1), static_cast<ssize_t>(std::string(kFixCsvHeader).size() + 1));
    close(reader);
}

TEST(FixHostile, InputsThatAreNotLogsAreRefused) {
    TempDir dir;
    std::ofstream("stations.csv") << "station,lat,lon,bin_width_hz\nnorth,50,8,5.38\n";
    std::ofstream("long.csv") << kBearingLogHeader << "\n" << std::string(5000, 'x') << "\n";
    struct Case {
        std::vector<std::string> logs;
        std::string stations;
        std::string error;
    };
    const Case cases[] = {
        {{"/"}, "stations.csv", "/: is a directory"},
        {{"/dev/zero"}, "stations.csv", "/dev/zero:1: a line longer than 4096 bytes: not a bearing log or station list"},
        {{"long.csv"}, "stations.csv", "long.csv:2: a line longer than 4096 bytes: not a bearing log or station list"},
        {{"stations.csv"}, "/dev/zero", "/dev/zero:1: a line longer than 4096 bytes: not a bearing log or station list"},
    };
    for (const Case& c : cases) {
        FixTool t;
        t.options.logs = c.logs;
        t.options.stations_file = c.stations;
        EXPECT_EQ(read_offline_inputs(t), c.error);
    }
}

}  // namespace

namespace {

// A station's place that changes is told, naming old and new: a station does
// not move, someone may be speaking for it.
TEST(FixHostile, AStationThatMovesIsTold) {
    FixTool t;
    testing::internal::CaptureStderr();
    place(t, "west", {50.1, 8.6});
    place(t, "west", {50.1, 8.6});  // sent again on every connection: no news
    place(t, "west", {47.0, 6.0});
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "moravine-fix: station west moved from 50.10000 8.60000 to 47.00000 6.00000: its bearings are "
                    "placed at the new place from now on\n");
    EXPECT_DOUBLE_EQ(t.stations.at("west").lat, 47.0);
}

}  // namespace
