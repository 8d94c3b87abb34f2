// SPDX-License-Identifier: GPL-3.0-or-later
// --keep-days: the station's own files older than N days go, everything else stays.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/retention.h"
#include "support/temp_dir.h"

namespace {

constexpr double kNow = 1798102800;  // [s] 2026-12-24T09:00:00Z

// A file whose modification time lies days before kNow.
void file_aged(const std::string& path, double days) {
    std::ofstream(path) << "x\n";
    const time_t t = static_cast<time_t>(kNow - days * 86400);
    utimbuf times{t, t};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

TEST(Retention, OnlyTheStationsOwnOldFilesGo) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("logs"));
    struct Case {
        const char* name;
        double age_days;
        bool goes;
    } cases[] = {
        {"cs120000.bmp", 31, true},     {"cs120000x.bmp", 31, false}, {"cs120001.bmp", 29, false},
        {"cf235959.txt", 40, true},     {"ct010203.txt", 400, true},  {"notes.txt", 400, false},
        {"night.wav", 400, false},      {"logs/bearings.csv", 400, false},  // the log being written
        {"logs/bearings.csv.1", 31, true}, {"logs/bearings.csv-20261101", 45, true},
        {"logs/bearings.csv.2", 2, false}, {"logs/other.csv.1", 60, false},
    };
    for (const Case& c : cases) file_aged(dir.file(c.name), c.age_days);
    Retention r{30, dir.path().string() + "/", dir.file("logs/bearings.csv")};
    const std::string told = retention_pass(r, 0, kNow);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), !c.goes) << c.name;
    EXPECT_EQ(told, "--keep-days 30: 5 files older than that removed");
    EXPECT_EQ(r.removed, 5);
    // The next pass is an hour on; nothing is due before.
    file_aged(dir.file("cs130000.bmp"), 31);
    EXPECT_EQ(retention_pass(r, kRetentionPassSeconds - 1, kNow), "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("cs130000.bmp")));
    EXPECT_EQ(retention_pass(r, kRetentionPassSeconds, kNow), "--keep-days 30: 1 file older than that removed");
    // Without --keep-days nothing goes.
    file_aged(dir.file("cs140000.bmp"), 3000);
    Retention off{0, dir.path().string() + "/", ""};
    EXPECT_EQ(retention_pass(off, 0, kNow), "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("cs140000.bmp")));
}

}  // namespace
