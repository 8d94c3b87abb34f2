// SPDX-License-Identifier: GPL-3.0-or-later
// The headless station on the fake platform: nothing painted, the bearing log
// written, and the end of a run fed by the recorder it started.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

// A capture file of `seconds` of a tone at bin 100 of N = 1024 in E and H, with
// independent noise in each (a noise floor, not the rounding's comb of spurs).
void write_capture_file(const std::string& path, double seconds, int rate) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 10);
    const long frames = static_cast<long>(seconds * rate);
    for (long j = 0; j < frames; ++j) {
        const double tone = 3000 * std::cos(2 * 3.14159265358979 * 100 * j / 1024);
        for (int ch = 0; ch < 2; ++ch) {
            const auto v = static_cast<int16_t>(std::lround(tone + noise(random)));
            const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
            out.write(bytes, 2);
        }
    }
}

long lines_of(const std::string& path) {
    std::ifstream in(path);
    long n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

struct HeadlessRun {
    TempDir dir;
    FakePlatform fake;
    Station st{fake};
    explicit HeadlessRun(bool headless) {
        st.args.headless = headless;
        st.args.log_path = dir.file("log.csv");
        st.args.station = "s1";
        write_capture_file(dir.file("audio.dat"), 3, 5513);
    }
};

TEST(Headless, EndsWhenTheRecorderItStartedHasEndedAndItsLastFileIsRead) {
    HeadlessRun run(true);
    run.fake.recorder_exited = true;  // the recorder wrote its last file and ended
    // A station that did not end by itself is stopped, and the test fails below.
    run.fake.on_idle = [](FakePlatform& f) {
        if (f.idle_count == 1000) f.window_closed = true;
    };
    // UNCAL: white noise stays white (the antenna model would tilt it).
    EXPECT_EQ(run_station(run.st, "SERVER=2 SR=5513 UNCAL"), 0);
    EXPECT_LT(run.fake.idle_count, 1000);
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("audio.dat")));
    // 3 s of frames, a column every 512 of them.
    const long columns = (3 * 5513 - 1024) / 512 + 1;
    EXPECT_EQ(run.st.analyzer.columns_finished, columns);
    // The header and the tone in every column (a stray line of the noise at most).
    EXPECT_GE(lines_of(run.dir.file("log.csv")), 1 + columns);
    EXPECT_LE(lines_of(run.dir.file("log.csv")), 2 + columns);
    // Nothing painted, and nothing of the read-out.
    EXPECT_EQ(run.st.waterfall.column_x, 0);
    EXPECT_EQ(run.st.options.readout_on, 0);
}

TEST(Headless, ARecorderThatFailedEndsTheRunWithStatusOneAndTheLinesItHandedOver) {
    HeadlessRun run(true);
    run.fake.recorder_exited = true;
    run.fake.recorder_status = 1;  // for example a damaged recording, after its first file
    EXPECT_EQ(run_station(run.st, "SERVER=2 SR=5513 UNCAL"), 1);
    ASSERT_FALSE(run.fake.diagnostics.empty());
    EXPECT_NE(run.fake.diagnostics.back().find("the recorder wavepump failed (exit status 1)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("audio.dat")));
    EXPECT_GE(lines_of(run.dir.file("log.csv")), 1 + (3 * 5513 - 1024) / 512 + 1);
}

TEST(Headless, WaitsForTheRecorderAsLongAsItRunsAndEndsOnAStopSignal) {
    for (bool headless : {true, false}) {
        HeadlessRun run(headless);
        // The windowed station waits for its operator even when the recorder ended.
        run.fake.recorder_exited = !headless;
        run.fake.on_idle = [](FakePlatform& f) {
            if (f.idle_count == 30) f.window_closed = true;  // SIGTERM, or the window closed
        };
        EXPECT_EQ(run_station(run.st, "SERVER=2 SR=5513"), 0) << headless;
        EXPECT_GE(run.fake.idle_count, 30) << headless;
        EXPECT_FALSE(std::filesystem::exists(run.dir.file("audio.dat"))) << headless;
        EXPECT_GT(lines_of(run.dir.file("log.csv")), 20) << headless;
        EXPECT_EQ(run.st.waterfall.column_x == 0, headless) << headless;
    }
}

TEST(Headless, RefusesASnapshotReplay) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.args.headless = true;
    EXPECT_EQ(run_station(st, "LOADBMP=cs120000.bmp"), 2);
    ASSERT_EQ(fake.diagnostics.size(), 1u);
    EXPECT_NE(fake.diagnostics[0].find("LOADBMP="), std::string::npos);
    EXPECT_TRUE(fake.calls.empty());
}

TEST(Headless, TheRecorderGetsTheGivenArgumentsAfterItsOwn) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.args.recorder_args = {"/wav:my night.wav", "/fast"};
    fake.window_closed = true;
    EXPECT_EQ(run_station(st, "SERVER=2 SR=5513"), 0);
    ASSERT_EQ(fake.recorder_args.size(), 1u);
    EXPECT_EQ(fake.recorder_args[0],
              (std::vector<std::string>{"wavepump", "/dt1", "/sr5513", "/ch2", "/wav:my night.wav", "/fast"}));
}

}  // namespace
