// The bearing log's file: the header once, whole lines only, the refusals and
// the write error that ends logging while the station goes on.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/tone_ring.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

BearingRecord record(double freq, const char* station = "s1") {
    BearingRecord r;
    r.station = station;
    r.time_utc_ms = 1798102800123;  // 2026-12-24T09:00:00.123Z
    r.freq_hz = freq;
    r.level_db = -40.004f;
    r.bearing_deg = 285.5f;
    r.clarity = 0.9876f;
    r.snr_db = 53.04f;
    return r;
}

TEST(BearingLog, LineFormat) {
    EXPECT_EQ(bearing_csv_line(record(137222.8, "g4xyz")),
              "2026-12-24T09:00:00.123Z,g4xyz,137222.80,-40.00,285.5,0.988,53.0");
}

TEST(BearingLog, UtcText) {
    const struct {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00.000Z"},
        {1798156799999, "2026-12-24T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_utc_ms(c.ms), c.text) << c.ms;
}

TEST(BearingLog, HeaderOnlyInANewOrEmptyFile) {
    TempDir dir;
    const std::string path = dir.file("night.csv");
    const std::string header = std::string(kBearingLogHeader) + "\n";
    for (int run = 0; run < 2; ++run) {
        BearingLog log;
        std::string why;
        ASSERT_TRUE(open_bearing_log(log, path, why)) << why;
        ASSERT_TRUE(log_bearings(log, {record(1000), record(2000)}, why)) << why;
    }
    const std::string line1 = bearing_csv_line(record(1000, "s1")) + "\n";
    const std::string line2 = bearing_csv_line(record(2000, "s1")) + "\n";
    EXPECT_EQ(read_all(path), header + line1 + line2 + line1 + line2);

    std::ofstream(dir.file("empty.csv")).close();
    BearingLog log;
    std::string why;
    ASSERT_TRUE(open_bearing_log(log, dir.file("empty.csv"), why));
    close_bearing_log(log);
    EXPECT_EQ(read_all(dir.file("empty.csv")), header);
}

TEST(BearingLog, RefusedWithTheReason) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("adir"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.file("adir"), "Is a directory"},
        {dir.file("missing/night.csv"), "No such file or directory"},
        {dir.file("fifo"), "No such device or address"},  // no reader: refused, not waited for
    };
    for (const auto& c : cases) {
        BearingLog log;
        std::string why;
        EXPECT_FALSE(open_bearing_log(log, c.path, why)) << c.path;
        EXPECT_EQ(why, c.reason) << c.path;
        EXPECT_FALSE(log.on);
    }
}

TEST(BearingLog, AnUnopenableLogStopsTheRunBeforeItStarts) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.args.log_path = dir.file("missing/night.csv");
    EXPECT_EQ(run_station(st, "SERVER=1"), 2);
    ASSERT_EQ(fake.diagnostics.size(), 1u);
    EXPECT_EQ(fake.diagnostics[0],
              "moravine: cannot open the bearing log " + dir.file("missing/night.csv") + ": No such file or directory");
    EXPECT_TRUE(fake.calls.empty()) << fake.calls[0];
}

// The file may grow to `limit` bytes only (RLIMIT_FSIZE), as on a full disk.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t limit) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit now = old;
        now.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
};

TEST(BearingLog, AWriteErrorLeavesOnlyWholeLinesAndEndsLogging) {
    TempDir dir;
    const std::string path = dir.file("night.csv");
    BearingLog log;
    std::string why;
    ASSERT_TRUE(open_bearing_log(log, path, why));
    const std::string header = std::string(kBearingLogHeader) + "\n";
    const std::string line = bearing_csv_line(record(1000, "s1")) + "\n";
    {
        // Room for the header, one column of two lines and half of the next column.
        FileSizeLimit limit(header.size() + 3 * line.size());
        ASSERT_TRUE(log_bearings(log, {record(1000), record(1000)}, why)) << why;
        EXPECT_FALSE(log_bearings(log, {record(1000), record(1000)}, why));
    }
    EXPECT_EQ(why, "File too large");
    EXPECT_FALSE(log.on);
    EXPECT_TRUE(log_bearings(log, {record(1000)}, why));  // off: nothing more is written
    EXPECT_EQ(read_all(path), header + line + line);
}

TEST(BearingLog, TheStationGoesOnAfterAWriteError) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    Options& o = st.options;
    o.source = 1;
    o.rxcal_on = 0;
    st.args.log_path = dir.file("night.csv");
    st.args.station = "s1";
    std::string error;
    ASSERT_TRUE(open_log(st, error)) << error;
    startup(st);
    // A tone in the ring that every column logs.
    fill_ring_with_tone(st);
    analyse_block(st);
    ASSERT_TRUE(st.log.on);
    const size_t logged = read_all(dir.file("night.csv")).size();
    {
        FileSizeLimit limit(logged + 10);
        analyse_block(st);
    }
    EXPECT_FALSE(st.log.on);
    ASSERT_EQ(fake.diagnostics.size(), 1u);
    EXPECT_EQ(fake.diagnostics[0],
              "moravine: bearing log " + dir.file("night.csv") + ": File too large; logging stopped");
    EXPECT_EQ(st.scales.header_text.substr(0, 12), "bearing log ");
    EXPECT_EQ(read_all(dir.file("night.csv")).size(), logged);
    analyse_block(st);
    EXPECT_EQ(st.an.columns_finished, 3);
    EXPECT_EQ(fake.diagnostics.size(), 1u);
}

}  // namespace
