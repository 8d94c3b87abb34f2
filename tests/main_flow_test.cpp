// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "support/scenario.h"
#include "support/temp_dir.h"

// Runs the program from its command line to its exit on the fake platform: Scenario takes the
// options and starts the station, and run_loop then runs until a key or the closed window ends it.
// The fake records calls in order in fake.calls, supplies keys from fake.keys and calls on_idle
// while the program waits, which lets a test act in the middle of the loop.
TEST(MainFlow, ReplayLoopEndsOnQAndOnEscape) {
    for (const char* key : {"q", "\x1b"}) {
        TempDir dir;
        Scenario s("LOADBMP=none.bmp");
        ASSERT_TRUE(s.started());
        s.fake.keys = {key};
        EXPECT_EQ(s.run_loop(), 0) << key;
        EXPECT_TRUE(s.fake.in_text_mode);
    }
}

namespace {
// Index of the first call at or after from that equals name, or -1.
long find_call(const std::vector<std::string>& calls, const std::string& name, long from = 0) {
    // A negative from becomes a huge index, so the search ends at once with -1.
    for (size_t i = static_cast<size_t>(from); i < calls.size(); ++i)
        if (calls[i] == name) return static_cast<long>(i);
    return -1;
}
}  // namespace

TEST(MainFlow, StartupRunsItsStepsInOrder) {
    TempDir dir;
    Scenario s("SERVER=2 COM1");
    ASSERT_TRUE(s.started());
    const char* order[] = {"start_recorder",
                           "tone_divisor",
                           "serial_present",
                           "console:tx com port not available, tone only",
                           "font",
                           "console:RX calibration data file not found",
                           "open_screen"};
    long at = 0;
    for (const char* step : order) {
        // Searching from the last hit makes a step that ran too early count as missing.
        long found = find_call(s.fake.calls, step, at);
        EXPECT_GE(found, at) << step << " missing or out of order";
        // A missing step leaves the position alone, so the later steps are still checked.
        if (found >= 0) at = found;
    }
    EXPECT_EQ(s.st.geometry.startup_bins, s.st.geometry.bins_shown);
}

TEST(MainFlow, ReplayModeSkipsTheLiveSteps) {
    TempDir dir;
    Scenario s("LOADBMP=none.bmp COM1");
    ASSERT_TRUE(s.started());
    EXPECT_EQ(find_call(s.fake.calls, "serial_present"), -1);
    EXPECT_EQ(find_call(s.fake.calls, "tone_divisor"), -1);
    EXPECT_GE(find_call(s.fake.calls, "open_screen"), 0);
}

TEST(MainFlow, BadCommandLineEndsBeforeAnyWindow) {
    for (const char* line : {"STR=0", "SCREEN=1000", "DEC=0"}) {
        Scenario s(line);
        EXPECT_EQ(s.status, 2) << line;
        EXPECT_EQ(find_call(s.fake.calls, "open_screen"), -1) << line;
    }
}

TEST(MainFlow, CpuloadLine) {
    // With no elapsed time there is no load to work out, and the line stays empty.
    EXPECT_EQ(cpuload_line(0, 0), "");
    // The first argument is the idle time: (1 - 0.625 / 1) x 100 = 37.5.
    EXPECT_EQ(cpuload_line(0.625f, 1.0f), "cpuload 37.5 %  ");
    EXPECT_EQ(cpuload_line(1.0f, 1.0f), "cpuload 0 %  ");
    EXPECT_EQ(cpuload_line(1.04f, 1.0f), "cpuload 0 %  ");  // more idle than elapsed: never below 0
}

TEST(MainFlow, FileRunWithoutCaptureFileWaitsAndPrintsNoLoad) {
    TempDir dir;
    Scenario s("SERVER=1");
    ASSERT_TRUE(s.started());
    s.fake.on_idle = [](FakePlatform& f) {
        // The q comes only at the 50th idle call, so a loop that never idled would not end.
        if (f.idle_count == 50) f.keys.push_back("q");
    };
    EXPECT_EQ(s.run_loop(), 0);
    EXPECT_GE(s.fake.idle_count, 50);  // waited instead of spinning
    for (const std::string& line : s.fake.console) EXPECT_EQ(line.find("cpuload"), std::string::npos);
}

TEST(MainFlow, ClosingTheWindowEndsTextEntryToo) {
    TempDir dir;
    Scenario s("SERVER=1");
    ASSERT_TRUE(s.started());
    s.fake.keys = {"\r", "q"};  // Enter starts text entry; q is then Morse text
    s.fake.on_idle = [](FakePlatform& f) {
        if (f.idle_count == 20) f.window_closed = true;
    };
    EXPECT_EQ(s.run_loop(), 0);
    // Still 1: text entry was active when the loop ended, so the q had not left it.
    EXPECT_EQ(s.st.keys.text_entry, 1);
}
