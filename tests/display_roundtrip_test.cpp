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
            e += t.amplitude * std::cos(w * n);
            h += t.amplitude * std::cos(w * n + lead);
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
    return {kColumn, st.wf.strip_bottom - row - st.ro.box_h / 2, 0};
}

// Blocks straight into the sample ring, one hop apart, then one read-out per tone.
std::vector<Reading> through_the_ring(Scenario& s, const std::vector<int16_t>& samples) {
    Station& st = s.st;
    const int32_t block_len = st.geometry.block_len, hop = block_len / st.options.overlap;
    for (int32_t start = 0; start + block_len <= static_cast<int32_t>(samples.size()); start += hop) {
        for (int32_t i = 0; i < block_len; ++i) st.ring.samples[static_cast<size_t>(i)] = samples[static_cast<size_t>(start + i)];
        st.sched.block_pos = 0;
        analyse_block(st);
    }
    std::vector<Reading> out;
    for (const Tone& t : kTones) {
        s.fake.pointer = pointer_for(st, t);
        update_readout(st, true);
        out.push_back({st.ro.cursor_freq, st.ro.cursor_level, st.ro.cursor_doa, st.ro.readout_text});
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
            out.push_back({st.ro.cursor_freq, st.ro.cursor_level, st.ro.cursor_doa, st.ro.readout_text});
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
    ASSERT_GT(st.wf.column_x, kColumn + 4) << "too few columns painted";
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

}  // namespace
