// SPDX-License-Identifier: GPL-3.0-or-later
// Recordings read by the station itself (--input): the time of their frames
// (bext chunk, --start-time), the columns stamped from it, the refusals, and
// several files one after the other.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "capture/sample_clock.h"
#include "capture/sound_file.h"
#include "base/bearing_text.h"
#include "files/bearing_log.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRate = 5513;

struct Bext {
    const char* date;   // "2026-12-24"
    const char* time;   // "21:00:00"
    uint64_t reference; // [frames]
};

// A stereo recording of `frames` frames: a tone at bin 100 of N = 1024 in E and
// H over independent noise, with a bext chunk when one is given.
void write_recording(const std::string& path, int64_t frames, std::optional<Bext> bext, int channels = 2,
                     int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int rate = kRate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (bext) {
        SF_BROADCAST_INFO b{};
        std::memcpy(b.origination_date, bext->date, 10);
        std::memcpy(b.origination_time, bext->time, 8);
        b.time_reference_low = static_cast<uint32_t>(bext->reference & 0xFFFFFFFFu);
        b.time_reference_high = static_cast<uint32_t>(bext->reference >> 32);
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &b, sizeof b), SF_TRUE);
    }
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 10);
    std::vector<int16_t> v(static_cast<size_t>(frames * channels));
    for (int64_t j = 0; j < frames; ++j)
        for (int c = 0; c < channels; ++c)
            v[static_cast<size_t>(j * channels + c)] = static_cast<int16_t>(
                std::lround(3000 * std::cos(2 * 3.14159265358979 * 100 * static_cast<double>(j) / 1024) + noise(random)));
    ASSERT_EQ(sf_writef_short(f, v.data(), frames), frames);
    sf_close(f);
}

std::vector<std::string> log_times(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> times;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) times.push_back(line.substr(0, line.find(',')));
    return times;
}

struct InputRun {
    TempDir dir;
    FakePlatform fake;
    Station st{fake};
    InputRun() {
        st.args.headless = true;
        st.args.log_path = dir.file("log.csv");
        st.args.station = "s1";
        // A run that does not end by itself is stopped, and its test fails.
        fake.on_idle = [](FakePlatform& f) {
            if (f.idle_count == 1000) f.window_closed = true;
        };
    }
    int run(const std::vector<std::string>& inputs, const std::string& tail = "UNCAL") {
        for (const std::string& i : inputs) st.args.inputs.push_back(dir.file(i));
        return run_station(st, tail);
    }
};

// [ms since 1970 UTC] as the log writes it.
std::string at(int64_t second, double frames) {
    return format_utc_ms(std::llround(second * 1000.0 + frames * 1000.0 / kRate));
}

constexpr int64_t k2100 = 1798146000;  // 2026-12-24T21:00:00Z [s]

TEST(InputTime, BextAndStartTimeGiveTheFirstFrame) {
    const struct {
        const char* date;
        const char* time;
        uint64_t reference;
        std::optional<int64_t> second;  // of the first frame; nullopt = no valid time
        int64_t frames;
    } cases[] = {
        {"2026-12-24", "21:00:00", 0, k2100, 0},
        // The reference counts from the origination time: frames past the second...
        {"2026-12-24", "21:00:00", 2756, k2100, 2756},
        // ... or, written the broadcast way, from midnight (then it lies at that time).
        {"2026-12-24", "21:00:00", 75600ull * kRate + 2756, k2100, 2756},
        {"2026:12:24", "21-00-00", 0, k2100, 0},  // any separators
        {"2026-12-24", "00:00:01", 2756, k2100 - 75599, 2756},  // just after midnight
        {"          ", "        ", 0, std::nullopt, 0},
        {"2026-13-24", "21:00:00", 0, std::nullopt, 0},
        {"2026-12-24", "24:00:00", 0, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto t = bext_first_frame(std::string(c.date, 10), std::string(c.time, 8), c.reference, kRate);
        ASSERT_EQ(t.has_value(), c.second.has_value()) << c.date << " " << c.time;
        if (!t) continue;
        EXPECT_EQ(t->second, *c.second) << c.date << " " << c.time << " " << c.reference;
        EXPECT_EQ(t->frames, c.frames) << c.date << " " << c.time << " " << c.reference;
    }

    const struct {
        const char* text;
        bool ok;
        int64_t second;
        double fraction;
    } iso[] = {
        {"2026-12-24T21:00:00Z", true, k2100, 0},
        {"2026-12-24T21:00:00", true, k2100, 0},
        {"2026-12-24T22:00:00.25+01:00", true, k2100, 0.25},
        {"2026-12-24 16:00:00-0500", true, k2100, 0},
        {"2026-02-30T21:00:00Z", false, 0, 0},
        {"2026-12-24T21:00Z", false, 0, 0},
        {"2026-12-24T21:00:00.Z", false, 0, 0},
        {"2026-12-24T21:00:00Zulu", false, 0, 0},
        {"yesterday", false, 0, 0},
    };
    for (const auto& c : iso) {
        int64_t second = 0;
        double fraction = 0;
        EXPECT_EQ(parse_iso_time(c.text, second, fraction), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(second, c.second) << c.text;
        EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.text;
    }
}

TEST(Input, ColumnsTakeTheRecordingsTimeFromItsFirstFrameToItsEnd) {
    InputRun r;
    const int64_t frames = 20 * kRate;
    write_recording(r.dir.file("night.wav"), frames, Bext{"2026-12-24", "21:00:00", 1000});
    ASSERT_EQ(r.run({"night.wav"}, "UNCAL"), 0);
    EXPECT_LT(r.fake.idle_count, 1000);
    // No SR=: the recording's rate is the analysis rate (5513 is the card's default).
    EXPECT_EQ(r.st.options.sample_rate_int, kRate);

    const std::vector<std::string> times = log_times(r.dir.file("log.csv"));
    const int64_t columns = (frames - 1024) / 512 + 1;
    EXPECT_EQ(r.st.analyzer.columns_finished, columns);
    ASSERT_GE(times.size(), static_cast<size_t>(columns));
    // The first column is its block's middle, half a block after the first frame;
    // the last ends at the recording's end, less what no whole hop reached.
    EXPECT_EQ(times.front(), at(k2100, 1000 + 512));
    const int64_t last_end = 1024 + (columns - 1) * 512;
    EXPECT_EQ(times.back(), at(k2100, 1000 + last_end - 512));
    EXPECT_LE(frames - last_end, 512);
    // Every column one hop after the one before, whatever the analysis clock did.
    for (int64_t c = 0; c < columns; c += 97)
        EXPECT_NE(std::find(times.begin(), times.end(), at(k2100, 1000 + 512 + c * 512)), times.end()) << c;
}

TEST(Input, StartTimeStandsForAMissingBextChunkAndWithoutEitherTheRunIsRefused) {
    {
        InputRun r;
        write_recording(r.dir.file("plain.wav"), 3 * kRate, std::nullopt);
        EXPECT_EQ(r.run({"plain.wav"}), 2);
        ASSERT_EQ(r.fake.diagnostics.size(), 1u);
        EXPECT_EQ(r.fake.diagnostics[0], "moravine: " + r.dir.file("plain.wav") +
                                             " has no time of its own (no BWF bext chunk); give the UTC time of its "
                                             "first frame with --start-time, e.g. --start-time 2026-12-24T21:00:00Z");
        EXPECT_TRUE(r.fake.calls.empty());
    }
    {
        InputRun r;
        write_recording(r.dir.file("plain.wav"), 3 * kRate, std::nullopt);
        r.st.args.start_time = "2026-12-24T22:00:00.5+01:00";
        ASSERT_EQ(r.run({"plain.wav"}), 0);
        const std::vector<std::string> times = log_times(r.dir.file("log.csv"));
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.front(), at(k2100, kRate / 2.0 + 512 + 0.5));
    }
}

TEST(Input, RefusedWithTheRecordersReasons) {
    const struct {
        const char* name;
        int channels;
        int format;
        int rate;
        const char* tail;
        const char* reason;  // after the path
    } cases[] = {
        {"mono.wav", 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, "", ": mono; moravine needs stereo (E field first, then the loops)"},
        {"u8.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, kRate, "", ": 8-bit PCM; moravine reads PCM of 16, 24 or 32 bits or float"},
        {"fast.wav", 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, "SR=5513",
         " is recorded at 48000 Hz, not at SR=5513; resample it or give SR=48000"},
    };
    for (const auto& c : cases) {
        InputRun r;
        write_recording(r.dir.file(c.name), 2000, Bext{"2026-12-24", "21:00:00", 0}, c.channels, c.format, c.rate);
        EXPECT_EQ(r.run({c.name}, c.tail), 2) << c.name;
        ASSERT_EQ(r.fake.diagnostics.size(), 1u) << c.name;
        EXPECT_EQ(r.fake.diagnostics[0], "moravine: " + r.dir.file(c.name) + c.reason);
    }
    InputRun r;
    write_recording(r.dir.file("a.wav"), 2000, Bext{"2026-12-24", "21:00:00", 0});
    EXPECT_EQ(r.run({"a.wav"}, "SERVER=2"), 2);
    ASSERT_EQ(r.fake.diagnostics.size(), 1u);
    EXPECT_TRUE(r.fake.recorder_args.empty());
}

TEST(Input, FilesFollowEachOtherEachFromItsOwnTimeOrOnFromTheLast) {
    InputRun r;
    // An hour's file ending at 21:59:59 (bext), then the next hour's: the blocks
    // run on across the change, the times from the second file's chunk on.
    const int64_t first = 10 * kRate;
    write_recording(r.dir.file("h21.rf64"), first, Bext{"2026-12-24", "21:59:50", 0}, 2,
                    SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    write_recording(r.dir.file("h22.wav"), 5 * kRate, Bext{"2026-12-24", "22:00:00", 0});
    write_recording(r.dir.file("more.flac"), 5 * kRate, std::nullopt, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    r.st.args.log_path = r.dir.file("log-%H.csv");
    ASSERT_EQ(r.run({"h21.rf64", "h22.wav", "more.flac"}), 0);
    EXPECT_EQ(r.st.analyzer.columns_finished, (20 * kRate - 1024) / 512 + 1);
    const std::vector<std::string> h21 = log_times(r.dir.file("log-21.csv"));
    const std::vector<std::string> h22 = log_times(r.dir.file("log-22.csv"));
    ASSERT_FALSE(h21.empty());
    ASSERT_FALSE(h22.empty());
    EXPECT_EQ(h21.front(), at(k2100 + 3590, 512));
    // The first block finished in the second file still has its middle in the
    // first (21:59:59.937, counted back from the second file's start), the next
    // one not.
    const int64_t first_block_end = 1024 + ((first - 1024) / 512 + 1) * 512;
    const double middle = static_cast<double>(first_block_end - first - 512);
    ASSERT_LT(middle, 0);
    EXPECT_EQ(h21.back(), at(k2100 + 3600, middle));
    EXPECT_EQ(h22.front(), at(k2100 + 3600, middle + 512));
    // The third file goes on from the second: its frames keep the second's time.
    const int64_t columns = r.st.analyzer.columns_finished;
    EXPECT_EQ(h22.back(), at(k2100 + 3600, static_cast<double>(1024 + (columns - 1) * 512 - first - 512)));
}

}  // namespace
