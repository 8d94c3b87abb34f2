// SPDX-License-Identifier: GPL-3.0-or-later
// The bearing log's file: the header once, whole lines only, the refusals and
// the write error that ends logging while the station goes on.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "base/civil_date.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "support/tone_ring.h"

namespace {

// Binary mode keeps the bytes as they are on disk, so sizes and line ends compare exactly. A file
// that cannot be opened reads as an empty string, the same as an empty file.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

constexpr int64_t kAt = 1798102800123;  // 2026-12-24T09:00:00.123Z

// The level, clarity and signal figures carry more digits than the line shows, so each is rounded
// on the way out: -40.004 gives -40.00, 0.9876 gives 0.988 and 53.04 gives 53.0. The tests build
// their expected lines from this same record, changing just frequency, station and time.
BearingRecord record(double freq, const char* station = "s1", int64_t at = kAt) {
    BearingRecord r;
    r.station = station;
    r.time_utc_ms = at;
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

// Every number as printf's %.Nf prints it (the bearing as north from 359.95 on),
// and the time as %04d-%02d-...: on
// values at and beside rounding ties, negative zeros and negative results of
// rounding, huge and tiny values, and times before 1970 and past 9999.
TEST(BearingLog, LineTextIsPrintfsDigitForDigit) {
    // A fixed seed repeats the same values on each run, so the index printed on a failure leads
    // back to the same record.
    std::mt19937_64 gen(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // 0.125 and 0.375 are exact in binary and so are true ties at two decimals, which printf
    // rounds to the even digit: 0.12 and 0.38. 359.949 prints as 359.9 while 359.9500001 prints as
    // 360.0, one on each side of the turn to north. 5e-324 is the smallest double above zero.
    std::vector<double> values = {0.0, -0.0, 0.125, 0.375, -0.125, 2.5, 0.05, -0.04, 0.0005, 0.9995, 359.95, 359.949,
                                  359.9500001, 360.0, 1e300,
                                  137222.805, 1e15 + 0.5, 1e30, -1e30, 1e-300, 5e-324};
    for (int i = 0; i < 3000; ++i) {
        // Scales run from 10^-4 to 10^9. The remainder is made an int before 4 is taken off, since
        // an unsigned subtraction would wrap for remainders below 4.
        const double scale = std::pow(10.0, static_cast<int>(gen() % 14) - 4);
        double v = u(gen) * scale;
        // Every third value is moved to a multiple of 0.005, then by -0.0005, 0 or +0.0005. For
        // example 1.2341 * 200 = 246.82 rounds to 247, which gives 1.235, and then 1.2345, 1.235
        // or 1.2355.
        if (i % 3 == 0) v = std::round(v * 200) / 200 + 0.0005 * (static_cast<int>(gen() % 3) - 1);  // ties and neighbours
        values.push_back(v);
        values.push_back(static_cast<float>(v));  // the finder's single-precision values
    }
    // The reference text, made with snprintf alone so that it shares no number formatting with the
    // code under test.
    auto printed = [](const BearingRecord& b) {
        // The day is rounded down, where plain integer division would round towards zero. For -1
        // ms this gives day -1 and 86399999 ms into it, which is 23:59:59.999 on 1969-12-31; day 0
        // would leave a negative time of day.
        const int64_t day = b.time_utc_ms >= 0 ? b.time_utc_ms / 86400000 : -((-b.time_utc_ms + 86399999) / 86400000);
        const int64_t in_day = b.time_utc_ms - day * 86400000;
        const CivilDate d = civil_from_days(static_cast<int32_t>(day));
        // Sized for 1e300, which takes 301 digits before the point. Of five neighbouring values at
        // most one is that large, so the whole line fits in the 800 characters below.
        char bearing[400];
        std::snprintf(bearing, sizeof bearing, "%.1f", b.bearing_deg);
        // The choice is made on the rounded text, not on the value: 359.9500001 is below 360 but
        // prints as 360.0, and so must appear as 0.0. Anything larger also becomes 0.0 and is not
        // reduced by whole turns; negative values stay as they are.
        const double shown = std::strtod(bearing, nullptr) >= 360 ? 0.0 : b.bearing_deg;
        char text[800];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ,%s,%.2f,%.2f,%.1f,%.3f,%.1f",
                      static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day),
                      static_cast<int>(in_day / 3600000), static_cast<int>(in_day / 60000 % 60),
                      static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000), b.station.c_str(),
                      b.freq_hz, b.level_db, shown, b.clarity, b.snr_db);
        return std::string(text);
    };
    // Among these are the last millisecond before year 1, the first of year 10000, where the year
    // needs five digits, and one in 2100. Up to 99999 ms is added to each below.
    const int64_t times[] = {0, -1, 1798102800123, -62135596800001, 253402300800000, 4102444800999};
    std::string column;
    std::string want;
    // The window moves on by one value at a time, so apart from the few at either end each value
    // passes through all five number fields, with their different counts of decimals.
    for (size_t i = 0; i + 5 <= values.size(); ++i) {
        BearingRecord b = record(values[i]);
        b.level_db = values[i + 1];
        b.bearing_deg = values[i + 2];
        b.clarity = values[i + 3];
        b.snr_db = values[i + 4];
        b.time_utc_ms = times[i % std::size(times)] + static_cast<int64_t>(gen() % 100000);
        ASSERT_EQ(bearing_csv_line(b), printed(b)) << i;
        // The buffer is not cleared between records: the call must add to what is there and put no
        // line end after it.
        append_bearing_csv_line(column, b);
        want += printed(b);
    }
    EXPECT_EQ(column, want);  // appended one after the other into one buffer
}

// The two cases one millisecond apart check the step into 29 February 2000, a leap day in a
// century year.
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
        // Neither pass closes its log, yet the file must hold the lines of both afterwards. The
        // second pass finds a file with content, so it appends without a second header.
        BearingLog log;
        std::string why;
        ASSERT_TRUE(open_bearing_log(log, path, kAt, why)) << why;
        ASSERT_TRUE(log_bearings(log, {record(1000), record(2000)}, why)) << why;
    }
    const std::string line1 = bearing_csv_line(record(1000, "s1")) + "\n";
    const std::string line2 = bearing_csv_line(record(2000, "s1")) + "\n";
    EXPECT_EQ(read_all(path), header + line1 + line2 + line1 + line2);

    // Leaves a file of zero length. Opening the log on it must write the header at once, before
    // any record comes.
    std::ofstream(dir.file("empty.csv")).close();
    BearingLog log;
    std::string why;
    ASSERT_TRUE(open_bearing_log(log, dir.file("empty.csv"), kAt, why));
    close_bearing_log(log);
    EXPECT_EQ(read_all(dir.file("empty.csv")), header);
}

TEST(BearingLog, APatternStartsANewFileWithItsHeaderAtEachChangeOfName) {
    TempDir dir;
    const std::string pattern = dir.file("b-%Y%m%d-%H%M.csv");
    const std::string header = std::string(kBearingLogHeader) + "\n";
    // Columns at 09:00:59.9, 09:01:00.0 and 09:01:30 UTC, then a restart at 09:01:45.
    const int64_t t0 = 1798102859900;
    BearingLog log;
    std::string why;
    ASSERT_TRUE(open_bearing_log(log, pattern, t0, why)) << why;
    EXPECT_EQ(log.path, dir.file("b-20261224-0900.csv"));
    ASSERT_TRUE(log_bearings(log, {record(1000, "s1", t0), record(2000, "s1", t0)}, why)) << why;
    // The records' own times choose the file: 100 ms after 09:00:59.9 the name changes to 0901,
    // with no call to reopen the log.
    ASSERT_TRUE(log_bearings(log, {record(1000, "s1", t0 + 100)}, why)) << why;
    ASSERT_TRUE(log_bearings(log, {record(1000, "s1", t0 + 30100)}, why)) << why;
    close_bearing_log(log);
    // A restart within the same minute gets a name that already has lines, so it goes on in that
    // file with no new header.
    BearingLog again;
    ASSERT_TRUE(open_bearing_log(again, pattern, t0 + 45100, why)) << why;
    ASSERT_TRUE(log_bearings(again, {record(3000, "s1", t0 + 45100)}, why)) << why;
    close_bearing_log(again);

    auto line = [](double f, int64_t at) { return bearing_csv_line(record(f, "s1", at)) + "\n"; };
    EXPECT_EQ(read_all(dir.file("b-20261224-0900.csv")), header + line(1000, t0) + line(2000, t0));
    EXPECT_EQ(read_all(dir.file("b-20261224-0901.csv")),
              header + line(1000, t0 + 100) + line(1000, t0 + 30100) + line(3000, t0 + 45100));
    // Counts the directory entries, so a leftover or wrongly named file would show here.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(BearingLog, AFileOfTheStartThatGotNoLineIsTakenAwayAgain) {
    // A recording from 08:59:59.99: the start's name gets no line of its own.
    TempDir dir;
    const std::string pattern = dir.file("b-%H%M.csv");
    BearingLog log;
    std::string why;
    // 133 ms before 09:00:00.123 is 08:59:59.990, so opening creates b-0859.csv. The first record
    // belongs to b-0900.csv, and the file holding just a header is then removed.
    ASSERT_TRUE(open_bearing_log(log, pattern, kAt - 133, why)) << why;
    ASSERT_TRUE(std::filesystem::exists(dir.file("b-0859.csv")));
    ASSERT_TRUE(log_bearings(log, {record(1000)}, why)) << why;
    close_bearing_log(log);
    EXPECT_FALSE(std::filesystem::exists(dir.file("b-0859.csv")));
    EXPECT_EQ(read_all(dir.file("b-0900.csv")), std::string(kBearingLogHeader) + "\n" + bearing_csv_line(record(1000)) + "\n");
}

TEST(BearingLog, RefusedWithTheReason) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("adir"));
    // A plain open of a FIFO for writing waits until a reader comes, which would hang this test. A
    // non-blocking one fails with ENXIO, whose text is expected below.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.file("adir"), "Is a directory"},
        {dir.file("missing/night.csv"), "No such file or directory"},
        {dir.file("fifo"), "No such device or address"},  // no reader: refused, not waited for
        {"", "the pattern gives no file name"},
    };
    for (const auto& c : cases) {
        BearingLog log;
        std::string why;
        EXPECT_FALSE(open_bearing_log(log, c.path, kAt, why)) << c.path;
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
    // The streamed element is evaluated only if the check fails, so indexing an empty list does
    // not happen here.
    EXPECT_TRUE(fake.calls.empty()) << fake.calls[0];
}

// A capture-file station logging to path, with a tone in the ring that every column logs.
void start_logging(Station& st, const std::string& path) {
    st.options.source = 1;
    st.options.rxcal_on = 0;
    st.args.log_path = path;
    st.args.station = "s1";
    std::string error;
    // A failed assertion leaves this helper but not the test that called it, which would go on
    // with a station that was not started.
    ASSERT_TRUE(open_log(st, error)) << error;
    startup(st);
    fill_ring_with_tone(st);
}

// The file may grow to `limit` bytes only (RLIMIT_FSIZE), as on a full disk.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t limit) {
        // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which
        // the log can report. The signal stays ignored after this object is gone.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit now = old;
        // Lowers the soft limit and leaves the hard one, so the destructor may raise it again
        // without privileges. The limit holds for every file the process writes, so keep the
        // object's scope short.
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
    ASSERT_TRUE(open_bearing_log(log, path, kAt, why));
    const std::string header = std::string(kBearingLogHeader) + "\n";
    const std::string line = bearing_csv_line(record(1000, "s1")) + "\n";
    {
        // Room for the header, one column of two lines and half of the next column.
        FileSizeLimit limit(header.size() + 3 * line.size());
        ASSERT_TRUE(log_bearings(log, {record(1000), record(1000)}, why)) << why;
        // Two more lines need room for four and there is room for three. The third line would fit
        // whole, but the file must end after the first column, so a column is kept entire or not
        // at all.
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
    start_logging(st, dir.file("night.csv"));
    analysis_step(st);
    ASSERT_TRUE(st.log.on);
    const size_t logged = read_all(dir.file("night.csv")).size();
    {
        // Ten bytes are less than a line, so this column cannot be written. The size check below
        // shows that not even those ten bytes stay behind.
        FileSizeLimit limit(logged + 10);
        analysis_step(st);
    }
    EXPECT_FALSE(st.log.on);
    ASSERT_EQ(fake.diagnostics.size(), 1u);
    EXPECT_EQ(fake.diagnostics[0],
              "moravine: bearing log " + dir.file("night.csv") + ": File too large; logging stopped");
    EXPECT_EQ(st.scales.header_text.substr(0, 12), "bearing log ");
    EXPECT_EQ(read_all(dir.file("night.csv")).size(), logged);
    analysis_step(st);
    // All three steps finish their column, the one whose write failed included. The count of
    // diagnostics after it shows that the error is told once and not per column.
    EXPECT_EQ(st.analyzer.columns_finished, 3);
    EXPECT_EQ(fake.diagnostics.size(), 1u);
}

TEST(BearingLog, ALogWhoseDirectoryGoesAwayWritesAgainWhenItComesBack) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("logs"));
    const std::string path = dir.file("logs/night.csv");
    const std::string header = std::string(kBearingLogHeader) + "\n";
    const std::string line = bearing_csv_line(record(1000)) + "\n";
    BearingLog log;
    std::string why;
    ASSERT_TRUE(open_bearing_log(log, path, kAt, why));
    ASSERT_TRUE(log_bearings(log, {record(1000)}, why));
    // The news is set by the call in which the log's state changes and is empty after an ordinary
    // write, so a caller can pass it on without repeating itself.
    EXPECT_EQ(log.news, "");

    // The log still has the file open, and POSIX lets writes to a deleted file succeed. The loss
    // therefore has to be noticed from the path, not from a write error.
    std::filesystem::remove_all(dir.file("logs"));
    // Held, not ended: told once, each column's lines counted.
    ASSERT_TRUE(log_bearings(log, {record(1000), record(1000)}, why)) << why;
    EXPECT_TRUE(log.on);
    EXPECT_TRUE(log.held);
    EXPECT_EQ(log.news, "bearing log " + path +
                            ": No such file or directory; lines are dropped until it can be written again");
    ASSERT_TRUE(log_bearings(log, {record(1000)}, why));
    EXPECT_EQ(log.news, "");
    // Two lines from the first call and one from the second. The count goes on while the news
    // stays empty.
    EXPECT_EQ(log.dropped, 3);

    std::filesystem::create_directory(dir.file("logs"));
    // The log recovers within an ordinary call, making a new file with its header. The dropped
    // lines were not kept, so the file holds just this one record.
    ASSERT_TRUE(log_bearings(log, {record(1000)}, why));
    EXPECT_FALSE(log.held);
    EXPECT_EQ(log.news, "bearing log " + path + ": written again; 3 lines were dropped (3 in all)");
    EXPECT_EQ(read_all(path), header + line);

    // A log moved away (rotated) is followed by a new one under its name.
    std::filesystem::rename(path, dir.file("logs/night.csv.1"));
    // An open file follows a rename, so without a look at the path this line would land in
    // night.csv.1. The directory is still there, so the new file starts at once and no line is
    // dropped.
    ASSERT_TRUE(log_bearings(log, {record(1000)}, why));
    EXPECT_EQ(read_all(path), header + line);
    EXPECT_EQ(read_all(dir.file("logs/night.csv.1")), header + line);
}

TEST(BearingLog, TheStationSaysOnceThatItsLogIsHeld) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("logs"));
    FakePlatform fake;
    Station st(fake);
    start_logging(st, dir.file("logs/night.csv"));
    analysis_step(st);
    std::filesystem::remove_all(dir.file("logs"));
    // Three columns are lost, but the warning is expected once, for the first of them.
    for (int i = 0; i < 3; ++i) analysis_step(st);
    std::filesystem::create_directory(dir.file("logs"));
    analysis_step(st);
    EXPECT_EQ(st.analyzer.columns_finished, 5);
    // A held log counts as a warning, unlike the write error that ends logging, which goes to the
    // diagnostics.
    EXPECT_TRUE(fake.diagnostics.empty()) << fake.diagnostics[0];
    ASSERT_EQ(fake.warnings.size(), 1u);
    EXPECT_NE(fake.warnings[0].find("lines are dropped until it can be written again"), std::string::npos);
    ASSERT_EQ(fake.notices.size(), 2u);  // the clock synchronised, then the log written again
    EXPECT_NE(fake.notices[1].find("written again; "), std::string::npos) << fake.notices[1];
    // The unchanged tone gives each column the same number of bearings, so the size of the last
    // column times three is the number of dropped lines.
    EXPECT_EQ(st.log.dropped, 3 * static_cast<long>(st.bearings.size())) << fake.notices[1];
    // The header line shows the later message, which has taken the place of the one about dropped
    // lines.
    EXPECT_NE(st.scales.header_text.find("written again"), std::string::npos) << st.scales.header_text;
}

}  // namespace
