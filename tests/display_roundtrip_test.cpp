// Tones of known frequency, level and bearing go through the capture file,
// the analysis and the painting; the cursor read-out, computed back from the
// screen pixels alone, gives them back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

struct Tone {
    int bin;          // FFT bin at N = 1024
    double offset;    // [bins] from the bin centre
    double amplitude; // of each channel, as a fraction of full scale
    double bearing;   // [deg] clockwise from north
};

constexpr double kRate = 5513.0;
constexpr int kN = 1024;
constexpr double kPi = 3.14159265358979323846;

// The capture file: frames of two signed 16-bit little-endian samples, E first.
// With the corrections neutral the bearing is 90 deg plus the phase by which
// the H channel leads the E channel; equal amplitudes give full saturation.
void write_capture(const std::string& path, const std::vector<Tone>& tones, int frames) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(frames) * 4);
    auto put = [&](double v) {
        int16_t s = static_cast<int16_t>(std::lround(v * 32768.0));
        bytes.push_back(static_cast<uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    };
    for (int n = 0; n < frames; ++n) {
        double e = 0, h = 0;
        for (const Tone& t : tones) {
            double w = 2 * kPi * (t.bin + t.offset) / kN;
            double lead = (t.bearing - 90.0) * kPi / 180.0;
            e += t.amplitude * std::cos(w * n);
            h += t.amplitude * std::cos(w * n + lead);
        }
        put(e);
        put(h);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

struct Reading {
    float freq = 0, level = 0;
    int doa = -1;
    std::string line;
};

TEST(RoundTrip, ReadOutGivesBackFrequencyLevelAndBearing) {
    const std::vector<Tone> tones = {
        {100, 0.0, 0.30, 45},
        {180, 0.3, 0.10, 200},
        {260, 0.0, 0.05, 300},
        {340, -0.2, 0.20, 10},
        {420, 0.0, 0.02, 135},
    };
    TempDir dir;
    Scenario s("SERVER=1 SR=5513 UNCAL PH=0 PHG=0 PHQ=0 IN=2 DBMIN=-60 DBMAX=0");
    ASSERT_TRUE(s.started());
    Station& st = s.st;
    ASSERT_EQ(st.geometry.fft_size, kN);
    ASSERT_EQ(st.options.level_mode, 1);
    ASSERT_EQ(st.geometry.bin_low, 0);
    write_capture(dir.file("audio.dat"), tones, 24 * kN);

    // Once the capture file is used up, the pointer visits each tone's row in
    // a column well inside the painted part; each poll records what the
    // read-out of that pass showed and moves on. Then "q".
    const int column = 12;
    std::vector<Reading> readings;
    size_t next = 0;
    bool placed = false;
    s.fake.on_poll = [&](FakePlatform& fake) {
        if (fake.poll_count > 100000) {  // the capture never got used up: give up
            fake.keys = {"q"};
            return;
        }
        if (std::filesystem::exists(dir.file("audio.dat"))) return;
        if (placed) {
            readings.push_back({st.ro.cursor_freq, st.ro.cursor_level, st.ro.cursor_doa, st.ro.readout_text});
            ++next;
        }
        if (next < tones.size()) {
            int row = tones[next].bin + static_cast<int>(std::lround(tones[next].offset));
            fake.pointer = {column, st.wf.strip_bottom - row - st.ro.box_h / 2, 0};
            placed = true;
        } else if (fake.keys.empty()) {
            fake.keys.push_back("q");
        }
    };
    EXPECT_EQ(s.run_loop(), 0);
    ASSERT_GT(st.wf.column_x, column + 4) << "too few columns painted";
    ASSERT_EQ(readings.size(), tones.size());

    const double bin_width = kRate / kN;
    for (size_t i = 0; i < tones.size(); ++i) {
        const Tone& t = tones[i];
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

}  // namespace
