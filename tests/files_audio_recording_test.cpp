// SPDX-License-Identifier: GPL-3.0-or-later
// The raw input recorded as it arrives (--record-audio): one file per name of
// the UTC pattern, each whole under its name with the time of its first frame
// in its bext chunk, and the recorded files read back with --input giving the
// live run's log line for line.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "capture/sound_file.h"
#include "files/audio_recording.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRate = 5513;

// One second of capture file: tones at bins 100 and 300 over noise, E and H
// turned apart; the frames go on from `first` so the files join up.
void write_capture_file(const std::string& path, int64_t first, std::mt19937& random) {
    std::normal_distribution<double> noise(0, 10);
    std::ofstream out(path + ".tmp", std::ios::binary);
    for (int64_t j = first; j < first + kRate; ++j) {
        const double w = 2 * 3.14159265358979 * static_cast<double>(j) / 1024;
        const double e = 3000 * std::cos(100 * w) + 800 * std::cos(300 * w);
        const double h = 3000 * std::cos(100 * w + 1) + 800 * std::cos(300 * w - 2);
        for (double v : {e + noise(random), h + noise(random)}) {
            const auto s = static_cast<int16_t>(std::lround(v));
            const char bytes[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
            out.write(bytes, 2);
        }
    }
    out.close();
    std::filesystem::rename(path + ".tmp", path);
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The log of --input on the recordings, read one after the other.
std::vector<std::string> log_of_recordings(const TempDir& dir, const std::vector<std::string>& recorded) {
    FakePlatform fake;
    Station st(fake);
    st.args.headless = true;
    st.args.log_path = dir.file("again.csv");
    for (const std::string& name : recorded) st.args.inputs.push_back(dir.file(name));
    EXPECT_EQ(run_station(st, "SR=5513 UNCAL"), 0);
    return lines_of(dir.file("again.csv"));
}

std::vector<std::string> files_named(const std::filesystem::path& dir, const std::string& start) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(start, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AudioRecording, ALiveRunRecordedAndReadBackGivesTheSameLogLineForLine) {
    TempDir dir;
    const int seconds = 12;
    {
        // The live station: a capture file a second, the clock going on with them
        // from 11:59:55 UTC in a zone an hour ahead, so that the minute changes.
        FakePlatform fake;
        fake.zone_ahead_s = 3600;
        fake.now = 43200 + 3600 - 5;
        Station st(fake);
        st.args.headless = true;
        st.args.log_path = dir.file("live.csv");
        st.args.record_audio = dir.file("rec-%H%M.wav");
        std::mt19937 random(9);
        int64_t fed = 0;
        write_capture_file(dir.file("audio.dat"), fed, random);
        fed += kRate;
        fake.on_idle = [&](FakePlatform& f) {
            if (std::filesystem::exists(dir.file("audio.dat"))) return;
            if (fed >= seconds * kRate) {
                f.window_closed = true;
                return;
            }
            f.now += 1.0;
            write_capture_file(dir.file("audio.dat"), fed, random);
            fed += kRate;
        };
        ASSERT_EQ(run_station(st, "SERVER=1 SR=5513 UNCAL"), 0);
        EXPECT_EQ(st.recording.frames, seconds * kRate);
    }
    // One file a minute, each whole under its name, none left half written.
    const std::vector<std::string> recorded = files_named(dir.path(), "rec-");
    ASSERT_EQ(recorded, (std::vector<std::string>{"rec-1159.wav", "rec-1200.wav"}));
    int64_t frames = 0;
    for (const std::string& name : recorded) {
        SF_INFO info{};
        SNDFILE* f = sf_open(dir.file(name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << name;
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, kRate);
        SF_BROADCAST_INFO b{};
        ASSERT_EQ(sf_command(f, SFC_GET_BROADCAST_INFO, &b, sizeof b), SF_TRUE) << name;
        EXPECT_EQ(std::string(b.origination_date, 10), "2026-12-24") << name;
        EXPECT_EQ(std::string(b.origination_time, 5), name == "rec-1159.wav" ? "11:59" : "12:00") << name;
        frames += info.frames;
        sf_close(f);
    }
    EXPECT_EQ(frames, seconds * kRate);

    // The recordings analysed again: the same lines, time to the millisecond.
    const std::vector<std::string> live = lines_of(dir.file("live.csv"));
    const std::vector<std::string> again = log_of_recordings(dir, recorded);
    EXPECT_GT(live.size(), static_cast<size_t>(2 * (seconds * kRate / 512) - 10));
    EXPECT_EQ(again, live);
}

TEST(AudioRecording, BextHoldsTheFirstFramesSecondAndTheFramesAfterIt) {
    // 2026-12-24T21:00:00.5Z at 5513 Hz: frame 2756.5 of that second, to the nearest.
    const FrameTime t = frame_time_of_ms(1798146000500, kRate);
    const BextTime b = bext_of(t);
    EXPECT_EQ(b.date, "2026-12-24");
    EXPECT_EQ(b.time, "21:00:00");
    EXPECT_EQ(b.reference, 2757u);
    const auto back = bext_first_frame(b.date, b.time, b.reference, kRate);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->second, t.second);
    EXPECT_EQ(back->frames, t.frames);
}

TEST(AudioRecording, APatternInADirectoryThatIsNotThereIsRefusedBeforeTheRun) {
    TempDir dir;
    FakePlatform fake;
    Station st(fake);
    st.args.record_audio = "nowhere/rec-%H.wav";
    EXPECT_EQ(run_station(st, "SERVER=1"), 2);
    ASSERT_EQ(fake.diagnostics.size(), 1u);
    EXPECT_EQ(fake.diagnostics[0], "moravine: --record-audio nowhere/rec-%H.wav: no directory nowhere");
    EXPECT_TRUE(fake.calls.empty());
}

TEST(AudioRecording, TheSoundCardsInputRecordedAndReadBackGivesTheSameLogLineForLine) {
    TempDir dir;
    const int seconds = 6;
    {
        // The card writes 256 frames of 8-bit stereo per wait, the clock going on with them.
        FakePlatform fake;
        fake.now = 43200 - 2;
        fake.idle_step = 256.0 / kRate;
        Station st(fake);
        st.args.headless = true;
        st.args.log_path = dir.file("live.csv");
        st.args.record_audio = dir.file("card-%H%M.wav");
        std::mt19937 random(4);
        std::uniform_int_distribution<int> dither(-2, 2);
        int64_t fed = 0;
        // The card goes on writing until the loop has seen the window closed.
        fake.on_idle = [&](FakePlatform& f) {
            if (fed >= seconds * kRate) f.window_closed = true;
            std::vector<uint8_t> bytes;
            for (int k = 0; k < 256; ++k, ++fed) {
                const double w = 2 * 3.14159265358979 * static_cast<double>(fed) / 1024;
                bytes.push_back(static_cast<uint8_t>(128 + std::lround(40 * std::cos(100 * w)) + dither(random)));
                bytes.push_back(static_cast<uint8_t>(128 + std::lround(40 * std::cos(100 * w + 1)) + dither(random)));
            }
            f.feed_audio(bytes.data(), bytes.size());
        };
        ASSERT_EQ(run_station(st, "SR=5513 UNCAL"), 0);
    }
    const std::vector<std::string> recorded = files_named(dir.path(), "card-");
    ASSERT_EQ(recorded, (std::vector<std::string>{"card-1159.wav", "card-1200.wav"}));
    const std::vector<std::string> live = lines_of(dir.file("live.csv"));
    EXPECT_GT(live.size(), static_cast<size_t>(seconds * kRate / 512 - 10));
    // The recording runs on to the last frame the card wrote, a little past the
    // last block the live run analysed.
    std::vector<std::string> again = log_of_recordings(dir, recorded);
    ASSERT_GE(again.size(), live.size());
    EXPECT_LE(again.size(), live.size() + 4);
    again.resize(live.size());
    EXPECT_EQ(again, live);
}

}  // namespace
