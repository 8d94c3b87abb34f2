// SPDX-License-Identifier: GPL-3.0-or-later
// Tones of known frequency, level and bearing go through the capture file,
// the analysis and the painting; the cursor read-out, computed back from the
// screen pixels alone, gives them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files/bmp_snapshot.h"
#include "files/text_export.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

struct Tone {
    int bin;          // FFT bin at N = 1024
    double offset;    // [bins] from the bin centre
    double amplitude; // of each channel, as a fraction of full scale
    double bearing;   // [deg] clockwise from north
    double step_db = 0;  // [dB] change of the amplitude half-way through the samples
};

constexpr double kRate = 5513.0;
constexpr int kN = 1024;
constexpr double kPi = 3.14159265358979323846;

// Interleaved E, H samples (signed 16-bit). With the corrections neutral the
// bearing is 90 deg plus the phase by which the H channel leads the E channel;
// equal amplitudes give full saturation.
std::vector<int16_t> make_samples(const std::vector<Tone>& tones, int frames) {
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(frames) * 2);
    for (int n = 0; n < frames; ++n) {
        double e = 0, h = 0;
        for (const Tone& t : tones) {
            double w = 2 * kPi * (t.bin + t.offset) / kN;
            double lead = (t.bearing - 90.0) * kPi / 180.0;
            double a = t.amplitude * (2 * n >= frames ? std::pow(10.0, t.step_db / 20) : 1.0);
            e += a * std::cos(w * n);
            h += a * std::cos(w * n + lead);
        }
        out.push_back(static_cast<int16_t>(std::lround(e * 32768.0)));
        out.push_back(static_cast<int16_t>(std::lround(h * 32768.0)));
    }
    return out;
}

struct Reading {
    float freq = 0, level = 0;
    int doa = -1;
    std::string line;
};

const std::vector<Tone> kTones = {
    {100, 0.0, 0.30, 45},
    {180, 0.3, 0.10, 200},
    {260, 0.0, 0.05, 300},
    {340, -0.2, 0.20, 10},
    {420, 0.0, 0.02, 135},
};
constexpr int kFrames = 24 * kN;
constexpr int kColumn = 12;  // read well inside the painted part, clear of the grid ticks

// The pointer position whose box is centred on the tone's row.
MouseState pointer_for(const Station& st, const Tone& t) {
    int row = t.bin + static_cast<int>(std::lround(t.offset));
    return {kColumn, st.waterfall.strip_bottom - row - st.readout.box_h / 2, 0};
}

// Blocks straight into the sample ring, one hop apart.
void feed_the_ring(Station& st, const std::vector<int16_t>& samples) {
    const int32_t block_len = st.geometry.block_len, hop = block_len / st.options.overlap;
    for (int32_t start = 0; start + block_len <= static_cast<int32_t>(samples.size()); start += hop) {
        for (int32_t i = 0; i < block_len; ++i) st.ring.samples[static_cast<size_t>(i)] = samples[static_cast<size_t>(start + i)];
        st.sched.block_pos = 0;
        analysis_step(st);
    }
}

// The samples through the ring, then one read-out per tone.
std::vector<Reading> through_the_ring(Scenario& s, const std::vector<int16_t>& samples) {
    Station& st = s.st;
    feed_the_ring(st, samples);
    std::vector<Reading> out;
    for (const Tone& t : kTones) {
        s.fake.pointer = pointer_for(st, t);
        update_readout(st.display, true, st.run.freeze != 0);
        out.push_back({st.readout.cursor_freq, st.readout.cursor_level, st.readout.cursor_doa, st.readout.readout_text});
    }
    return out;
}

// The capture file (frames of two signed 16-bit little-endian samples, E
// first) read by the file loop. Once it is used up, the pointer visits each
// tone; each key poll records what the read-out of that pass showed. Then "q".
std::vector<Reading> through_the_file_loop(Scenario& s, const std::vector<int16_t>& samples) {
    Station& st = s.st;
    std::string path = std::filesystem::current_path() / "audio.dat";
    {
        std::vector<uint8_t> bytes;
        for (int16_t v : samples) {
            bytes.push_back(static_cast<uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<Reading> out;
    size_t next = 0;
    bool placed = false;
    s.fake.on_poll = [&](FakePlatform& fake) {
        if (fake.poll_count > 100000) {  // the capture never got used up: give up
            fake.keys = {"q"};
            return;
        }
        if (std::filesystem::exists(path)) return;
        if (placed) {
            out.push_back({st.readout.cursor_freq, st.readout.cursor_level, st.readout.cursor_doa, st.readout.readout_text});
            ++next;
        }
        if (next < kTones.size()) {
            fake.pointer = pointer_for(st, kTones[next]);
            placed = true;
        } else if (fake.keys.empty()) {
            fake.keys.push_back("q");
        }
    };
    EXPECT_EQ(s.run_loop(), 0);
    return out;
}

struct Feed {
    const char* name;
    std::vector<Reading> (*run)(Scenario&, const std::vector<int16_t>&);
};

void PrintTo(const Feed& f, std::ostream* os) { *os << f.name; }

class RoundTrip : public ::testing::TestWithParam<Feed> {};

TEST_P(RoundTrip, ReadOutGivesBackFrequencyLevelAndBearing) {
    TempDir dir;
    Scenario s("SERVER=1 SR=5513 UNCAL PH=0 PHG=0 PHQ=0 IN=2 DBMIN=-60 DBMAX=0");
    ASSERT_TRUE(s.started());
    Station& st = s.st;
    ASSERT_EQ(st.geometry.fft_size, kN);
    ASSERT_EQ(st.options.level_mode, 1);
    ASSERT_EQ(st.geometry.bin_low, 0);

    std::vector<Reading> readings = GetParam().run(s, make_samples(kTones, kFrames));
    ASSERT_GT(st.waterfall.column_x, kColumn + 4) << "too few columns painted";
    ASSERT_EQ(readings.size(), kTones.size());

    const double bin_width = kRate / kN;
    for (size_t i = 0; i < kTones.size(); ++i) {
        const Tone& t = kTones[i];
        const Reading& r = readings[i];
        double freq = 135500.0 + (t.bin + t.offset) * bin_width;
        double level = 20 * std::log10(t.amplitude);
        EXPECT_NEAR(r.freq, freq, bin_width) << "tone " << i << ": " << r.line;
        EXPECT_NEAR(r.level, level, 1.0) << "tone " << i << ": " << r.line;
        ASSERT_GE(r.doa, 0) << "tone " << i << ": " << r.line;
        double off = std::fmod(r.doa - t.bearing + 540.0, 360.0) - 180.0;
        EXPECT_LE(std::fabs(off), 2.0) << "tone " << i << " read " << r.doa << ": " << r.line;
        EXPECT_EQ(r.line.size(), 35u);
    }
}

INSTANTIATE_TEST_SUITE_P(Feeds, RoundTrip,
                         ::testing::Values(Feed{"Ring", through_the_ring}, Feed{"FileLoop", through_the_file_loop}),
                         [](const ::testing::TestParamInfo<Feed>& info) { return std::string(info.param.name); });

// ---- the default level mode ----------------------------------------------

// The lines of the one export file whose name starts with prefix, without their
// CR LF; the file is removed, so that the next export of the same second is new.
std::vector<std::string> take_export(const std::string& prefix) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path())) {
        if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(text.substr(at, end - at));
        std::filesystem::remove(e.path());
        break;
    }
    return lines;
}

struct Levels {
    float readout = 0;           // the read-out with the box on the tone
    float spectrum = 0;          // F12: the line of the tone's bin
    std::vector<float> history;  // Shift-F12: the lines of the tone's row, oldest first
    std::string line;            // the read-out line, for messages
};

// A tone's level as the read-out and both exports give it, the box on the tone.
Levels read_levels(Scenario& s, const Tone& t) {
    Station& st = s.st;
    Levels out;
    s.fake.pointer = pointer_for(st, t);
    update_readout(st.display, true, st.run.freeze != 0);
    out.readout = st.readout.cursor_level;
    out.line = st.readout.readout_text;

    take_spectrum_export(st);
    std::vector<std::string> spectrum = take_export(st.options.spectrum_prefix);
    const size_t at = 2 + static_cast<size_t>(t.bin);  // the bottom row, bin 0, is line 3
    if (at < spectrum.size()) {
        float freq = 0;
        std::istringstream(spectrum[at]) >> freq >> out.spectrum;
        EXPECT_NEAR(freq, 135500.0 + t.bin * kRate / kN, 0.1) << spectrum[at];
    } else {
        ADD_FAILURE() << "spectrum export has " << spectrum.size() << " lines";
    }

    take_log_export(st);
    std::vector<std::string> history = take_export(st.options.log_prefix);
    for (size_t i = 1; i < history.size(); ++i) {
        float time = 0, freq = 0, level = 0;
        std::istringstream(history[i]) >> time >> freq >> level;
        out.history.push_back(level);
    }
    return out;
}

float median(std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0f : v[v.size() / 2];
}

constexpr const char* kNeutral = "SERVER=1 SR=5513 UNCAL PH=0 PHG=0 PHQ=0 IN=2";

// Linear up to the knee 2.5 dB below the top of the scale, then 1 dB per
// brightness step: tones on both sides of the knee read within half a step in
// the read-out and in both exports, live and from the replayed snapshot, and
// a 10 dB step across the knee reads 10 dB.
TEST(LevelModeThree, TonesOnBothSidesOfTheKneeReadTheirLevel) {
    auto amplitude = [](double db) { return std::pow(10.0, db / 20); };
    // Levels 0.3 dB off whole decibels, where a knee taken a step too high reads
    // a full step low.
    const std::vector<Tone> tones = {
        {100, 0.0, amplitude(-12.3), 45},
        {200, 0.0, amplitude(-30.3), 200},
        {300, 0.0, amplitude(-41.3), 300},
        {400, 0.0, amplitude(-47.3), 135, 10.0},  // then -37.3 dB
    };
    constexpr double kHalfStep = 0.55;  // [dB] the top's steps are 1 dB
    TempDir dir;
    std::string bmp;
    std::vector<Levels> live;
    {
        Scenario s(kNeutral);
        ASSERT_TRUE(s.started());
        ASSERT_EQ(s.st.options.level_mode, 3);
        ASSERT_FLOAT_EQ(s.st.options.amp_max, 1.0f);  // the top of the scale at -40 dB, the knee at -42.5 dB
        feed_the_ring(s.st, make_samples(tones, kFrames));
        ASSERT_GT(s.st.waterfall.column_x, 40);
        bmp = snapshot_name(s.st.options, s.st.platform);
        take_snapshot(s.st);  // before the first read-out draws its marks
        for (const Tone& t : tones) live.push_back(read_levels(s, t));
    }
    Scenario replay(std::string(kNeutral) + " LOADBMP=" + bmp);
    ASSERT_TRUE(replay.started());
    // The replay loop's start.
    replay.st.run.freeze = 1;
    replay_snapshot(replay.st);
    fill_replay_history(replay.st.display);

    for (size_t i = 0; i < tones.size(); ++i) {
        const Tone& t = tones[i];
        const double before = 20 * std::log10(t.amplitude), after = before + t.step_db;
        const Levels& l = live[i];
        const Levels r = read_levels(replay, t);
        const size_t painted = l.history.size();
        ASSERT_GT(painted, 40u) << "tone " << i;
        // The replay takes every screen column as painted; the live columns come first.
        ASSERT_GE(r.history.size(), painted) << "tone " << i;
        for (const Levels* m : {&l, &r}) {
            const char* where = m == &l ? "live" : "replayed";
            // The read-out box and the spectrum's column lie before the step.
            EXPECT_NEAR(m->readout, before, kHalfStep) << where << " tone " << i << ": " << m->line;
            EXPECT_NEAR(m->spectrum, before, kHalfStep) << where << " tone " << i;
            const size_t hz = m->line.find("Hz");
            ASSERT_NE(hz, std::string::npos) << m->line;
            EXPECT_EQ(m->line[hz + 2] == '~', before > -42.5) << where << " tone " << i << ": " << m->line;
            if (t.step_db == 0) {
                size_t worst = 0;
                for (size_t c = 0; c < painted; ++c)
                    if (std::fabs(m->history[c] - before) > std::fabs(m->history[worst] - before)) worst = c;
                EXPECT_NEAR(m->history[worst], before, kHalfStep) << where << " tone " << i << " column " << worst;
            } else {
                // Clear of the columns whose blocks straddle the step.
                std::vector<float> early(m->history.begin(), m->history.begin() + painted / 3);
                std::vector<float> late(m->history.begin() + 2 * painted / 3, m->history.begin() + painted);
                EXPECT_NEAR(median(early), before, kHalfStep) << where << " step";
                EXPECT_NEAR(median(late), after, kHalfStep) << where << " step";
                EXPECT_NEAR(median(late) - median(early), t.step_db, 1.0) << where << " step";
            }
        }
    }
}

}  // namespace
