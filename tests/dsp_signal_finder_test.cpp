// The signals of the analysis's columns as the bearing log records them:
// synthetic tones of known bearing and level with independent noise, through
// the real start-up, analysis and hand-over into a log file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFull = 32768;  // full scale of the 16-bit capture-file samples

struct Tone {
    double bin;          // FFT bin number, fractional between bins
    double level_db;     // 20 log10(A / full scale), A in both E and H
    double bearing_deg;  // the wave's direction
};

struct LogLine {
    std::string time, station;
    double freq = 0, level = 0, bearing = 0, clarity = 0, snr = 0;
};

// A station started on the fake platform that logs to a file in a fresh
// directory. Capture-file samples, N = 1024, no calibration file or antenna model.
struct LoggingRig {
    TempDir dir;
    FakePlatform fake;
    Station st{fake};
    std::mt19937 random{7};

    explicit LoggingRig(const std::function<void(Options&)>& set = {}) {
        Options& o = st.options;
        o.source = 1;
        o.rxcal_on = 0;
        o.antenna_model_on = 0;
        o.phase_const = o.phase_lin = o.phase_quad = 0;
        if (set) set(o);
        EXPECT_EQ(check_options(o), "");
        st.args.log_path = dir.file("log.csv");
        st.args.station = "rig";
        std::string error;
        EXPECT_TRUE(open_log(st, error)) << error;
        startup(st);
    }

    int32_t n() const { return st.geometry.fft_size; }

    // [Hz] of a (fractional) bin as the display names it.
    double frequency(double bin) const {
        return bin / n() * st.options.sample_rate_single + st.options.base_freq;
    }

    // One analysis block: the tones (H turned so that the hue reads their
    // bearing) plus independent white noise in each channel noise_db below
    // full scale (0: none).
    void block(const std::vector<Tone>& tones, double noise_db) {
        const Options& o = st.options;
        const double sigma = noise_db < 0 ? kFull * std::pow(10.0, noise_db / 20) / std::sqrt(2.0) : 0;
        std::normal_distribution<double> noise(0, sigma > 0 ? sigma : 1);
        for (int32_t j = 0; j < n(); ++j) {
            double e = 0, h = 0;
            for (const Tone& t : tones) {
                const double a = kFull * std::pow(10.0, t.level_db / 20);
                const double w = 2 * kPi * t.bin / n();
                // The receiver's own turn (the phase model) on top; the corrections undo it.
                const float f = static_cast<float>(t.bin / n() * o.sample_rate_single);
                const double alpha =
                    (t.bearing_deg - 90) * o.rotation * kPi / 180 + phase_model(o, st.geometry.pi, f);
                e += a * std::cos(w * (block_count * n() + j));
                h += a * std::cos(w * (block_count * n() + j) + alpha);
            }
            if (sigma > 0) {
                e += noise(random);
                h += noise(random);
            }
            const double v[2] = {e, h};
            for (int ch = 0; ch < 2; ++ch) {
                const size_t at = static_cast<size_t>((st.sched.block_pos + 2 * j + ch) & st.ring.ring_mask);
                st.ring.samples[at] = static_cast<int16_t>(std::clamp(std::nearbyint(v[ch]), -32768.0, 32767.0));
            }
        }
        ++block_count;
        analyse_block(st);
    }

    std::vector<LogLine> lines() {
        std::ifstream in(dir.file("log.csv"));
        std::vector<LogLine> out;
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, kBearingLogHeader);
        while (std::getline(in, text)) {
            std::stringstream s(text);
            LogLine l;
            std::string field;
            std::getline(s, l.time, ',');
            std::getline(s, l.station, ',');
            double* numbers[5] = {&l.freq, &l.level, &l.bearing, &l.clarity, &l.snr};
            for (double* x : numbers) {
                std::getline(s, field, ',');
                *x = std::stod(field);
            }
            out.push_back(l);
        }
        return out;
    }

    int64_t block_count = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}


// The lines of one tone: those within a bin of its frequency.
std::vector<LogLine> near(const std::vector<LogLine>& lines, double freq, double bin_hz) {
    std::vector<LogLine> out;
    for (const LogLine& l : lines)
        if (std::fabs(l.freq - freq) < bin_hz) out.push_back(l);
    return out;
}

struct ToneCase {
    const char* name;
    std::vector<Tone> tones;
    double freq_tolerance;  // [Hz]
    float rotation;
    int16_t average_count;
    bool phase_model = false;  // the default phase model PH=75 PHG=-20 PHQ=15
    double noise_below = 40;   // [dB] the noise under the strongest tone
};

class LoggedTones : public ::testing::TestWithParam<ToneCase> {};

TEST_P(LoggedTones, ReadTheirFrequencyLevelAndBearing) {
    const ToneCase& c = GetParam();
    LoggingRig rig([&](Options& o) {
        o.rotation = c.rotation;
        o.average_count = c.average_count;
        if (c.phase_model) {
            o.phase_const = 75;
            o.phase_lin = -20;
            o.phase_quad = 15;
        }
    });
    const int columns = 40;
    double strongest = -1e9;
    for (const Tone& t : c.tones) strongest = std::max(strongest, t.level_db);
    while (rig.st.an.columns_finished < columns) rig.block(c.tones, strongest - c.noise_below);
    const std::vector<LogLine> lines = rig.lines();
    const double bin_hz = rig.st.options.sample_rate_single / rig.n();

    for (const Tone& t : c.tones) {
        const std::vector<LogLine> mine = near(lines, rig.frequency(t.bin), bin_hz);
        // Every column logs the tone once.
        ASSERT_GE(mine.size(), static_cast<size_t>(columns - 1)) << t.bin;
        ASSERT_LE(mine.size(), static_cast<size_t>(columns)) << t.bin;
        std::vector<double> f, l, b, clarity;
        for (const LogLine& x : mine) {
            f.push_back(x.freq);
            l.push_back(x.level);
            b.push_back(std::remainder(x.bearing - t.bearing_deg, 360.0));
            clarity.push_back(x.clarity);
            EXPECT_EQ(x.station, "rig");
            EXPECT_GE(x.bearing, 0);
            EXPECT_LT(x.bearing, 360);
        }
        EXPECT_NEAR(median(f), rig.frequency(t.bin), c.freq_tolerance) << t.bin;
        EXPECT_NEAR(median(l), t.level_db, 0.3) << t.bin;
        EXPECT_LT(std::fabs(median(b)), 0.5) << t.bin;
        EXPECT_GE(median(clarity), 0.9) << t.bin;
    }
    // Nothing else stands out of the noise.
    size_t others = lines.size();
    for (const Tone& t : c.tones) others -= near(lines, rig.frequency(t.bin), bin_hz).size();
    EXPECT_LE(others, static_cast<size_t>(columns / 50 + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggedTones,
    ::testing::Values(
        // At bin centres with noise 40 dB below: 0.3 Hz.
        ToneCase{"centres", {{60, -20, 45}, {150, -26, 120}, {320, -23, 285.5}, {430, -30, 340}}, 0.3, 1, 1},
        ToneCase{"rotation", {{100, -20, 200}, {300, -20, 15}}, 0.3, -1, 1},
        ToneCase{"averaged", {{250, -30, 200}}, 0.3, 1, 5},
        ToneCase{"phase_model", {{60, -20, 45}, {320, -20, 285.5}}, 0.3, 1, 1, true},
        // Between bins: within a tenth of a bin, the scalloping made good.
        ToneCase{"between", {{80.25, -20, 90}, {200.5, -20, 270}, {350.4, -20, 0.5}}, 0.1 * 5538.287 / 1024, 1, 1},
        // A weak signal beside a strong one stands above its sidelobes: logged too.
        ToneCase{"beside_strong", {{100.5, -20, 90}, {112, -45, 200}}, 0.1 * 5538.287 / 1024, 1, 1},
        // A strong tone between bins over a deep floor: its far sidelobes stay unlogged.
        ToneCase{"deep_floor", {{200.5, -20, 90}}, 0.1 * 5538.287 / 1024, 1, 1, false, 70}),
    [](const auto& info) { return std::string(info.param.name); });

// The floor is the lower middle power of the column, whatever its spread: noise
// over decades, one value repeated, digital silence with a few bins, values
// among the subnormals, one or two bins, and negative values (which no analysis
// gives, but a column may hold).
TEST(NoiseFloor, IsTheLowerMiddlePowerOfTheColumn) {
    std::mt19937 gen(23);
    std::exponential_distribution<float> noise(1.0f);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const std::vector<std::function<float(size_t)>> shapes = {
        [&](size_t) { return noise(gen) * 1e-9f; },
        [&](size_t) { return std::pow(10.0f, 6 * u(gen)) * 1e-6f; },
        [&](size_t) { return 0.25f; },
        [&](size_t i) { return i % 97 == 0 ? 1e-3f : 0.0f; },
        [&](size_t) { return noise(gen) * 1e-40f; },
        [&](size_t i) { return i % 3 == 0 ? -noise(gen) : noise(gen); },
    };
    SignalFinder finder;
    for (size_t s = 0; s < shapes.size(); ++s)
        for (size_t rows : {1u, 2u, 3u, 513u, 752u}) {
            std::vector<float> p(rows);
            for (size_t i = 0; i < rows; ++i) p[i] = shapes[s](i);
            Column c;
            c.power = p;
            const float got = noise_floor(finder, c);
            std::vector<float> sorted = p;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(got, sorted[(rows - 1) / 2]) << "shape " << s << " rows " << rows;
        }
}

TEST(LoggedNoise, AtMostOneStrayLinePerFiftyColumns) {
    LoggingRig rig;
    const int columns = 500;
    while (rig.st.an.columns_finished < columns) rig.block({}, -60);
    EXPECT_LE(rig.lines().size(), static_cast<size_t>(columns / 50));
}

TEST(LoggedTones, TimeIsTheColumnsClockInUtcWithItsDate) {
    // 23:59:59.5 local on 2026-12-24, the clock two hours ahead of UTC.
    LoggingRig rig([](Options& o) { o.utc_offset_hours = 2; });
    rig.fake.now = 86399.5;
    rig.fake.date = 20811;
    rig.block({{100, -20, 90}}, -60);
    rig.fake.now = 3600.25;  // after midnight: the next day, 01:00:00.25 local
    rig.fake.date = 20812;
    rig.block({{100, -20, 90}}, -60);
    const std::vector<LogLine> lines = rig.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].time, "2026-12-24T21:59:59.500Z");
    EXPECT_EQ(lines[1].time, "2026-12-24T23:00:00.250Z");
}

TEST(LoggedTones, AClockBehindUtcLogsTheNextDayAfterItsEvening) {
    // 20:00:00 local on 2026-12-24, the clock five hours behind UTC (UTC=-5):
    // 01:00 of the 25th, not of the 24th.
    LoggingRig rig([](Options& o) { o.utc_offset_hours = -5; });
    rig.fake.now = 72000;
    rig.fake.date = 20811;
    rig.block({{100, -20, 90}}, -60);
    const std::vector<LogLine> lines = rig.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].time, "2026-12-25T01:00:00.000Z");
}

TEST(LoggedTones, SnrIsTheMarginOverTheMedianAndTheThresholdHolds) {
    for (float threshold : {10.0f, 30.0f}) {
        LoggingRig rig;
        rig.st.finder.min_snr_db = threshold;
        // Tones 20 and 40 dB above a noise floor; the floor per bin is the noise's.
        while (rig.st.an.columns_finished < 20) rig.block({{100, -40, 90}, {300, -20, 90}}, -40);
        const std::vector<LogLine> lines = rig.lines();
        const double bin_hz = rig.st.options.sample_rate_single / rig.n();
        const size_t weak = near(lines, rig.frequency(100), bin_hz).size();
        const size_t strong = near(lines, rig.frequency(300), bin_hz).size();
        EXPECT_GE(strong, 19u) << threshold;
        if (threshold < 20) EXPECT_GE(weak, 19u);
        else EXPECT_EQ(weak, 0u);
        for (const LogLine& l : lines) EXPECT_GE(l.snr, threshold);
    }
}

}  // namespace
