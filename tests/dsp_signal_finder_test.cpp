// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <utility>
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

    explicit LoggingRig(const std::function<void(Options&)>& set = {},
                        const std::function<void(RunArgs&)>& set_args = {}) {
        Options& o = st.options;
        o.source = 1;
        o.rxcal_on = 0;
        o.antenna_model_on = 0;
        o.phase_const = o.phase_lin = o.phase_quad = 0;
        if (set) set(o);
        EXPECT_EQ(check_options(o), "");
        st.args.log_path = dir.file("log.csv");
        st.args.station = "rig";
        if (set_args) set_args(st.args);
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
            put_frame(j, e, h);
        }
        ++block_count;
        analysis_step(st);
    }

    // Frame j of the current block, rounded and clipped to 16-bit samples.
    void put_frame(int32_t j, double e, double h) {
        const double v[2] = {e, h};
        for (int ch = 0; ch < 2; ++ch) {
            const size_t at = static_cast<size_t>((st.sched.block_pos + 2 * j + ch) & st.ring.ring_mask);
            st.ring.samples[at] = static_cast<int16_t>(std::clamp(std::nearbyint(v[ch]), -32768.0, 32767.0));
        }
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

    // [sample units] the peak of a sferic in the middle of the next
    // noisy_block: a burst of a few frames around bin 100's frequency in E,
    // the same turned over and halved in H (0: none)
    double impulse = 0;

    // One block of tones in both channels (H turned by turn_deg and scaled by
    // h_share) over independent noise of sigma [sample units] per channel.
    void noisy_block(const std::vector<std::pair<double, double>>& bins_amps, double sigma, double h_share = 1,
                     double turn_deg = 30) {
        std::normal_distribution<double> noise(0, sigma);
        for (int32_t j = 0; j < n(); ++j) {
            double e = noise(random), h = noise(random);
            if (impulse > 0 && std::abs(j - n() / 2) < 16) {
                const double d = (j - n() / 2) / 4.0;
                const double burst = impulse * std::exp(-0.5 * d * d) * std::cos(2 * kPi * 100 * j / n());
                e += burst;
                h -= burst / 2;
            }
            for (const auto& [bin, amp] : bins_amps) {
                const double w = 2 * kPi * bin / n() * static_cast<double>(block_count * n() + j);
                e += amp * std::cos(w);
                h += h_share * amp * std::cos(w + turn_deg * kPi / 180);
            }
            put_frame(j, e, h);
        }
        ++block_count;
        analysis_step(st);
    }
    // The power of bin b in the last column.
    double power(int32_t b) const { return st.analyzer.last_power[static_cast<size_t>(b - st.geometry.analysis_low)]; }
};

// The amplitude [sample units] of a tone at a bin centre that stands snr_db
// above the mean noise power of its bin, for white noise of sigma per channel:
// the sin^2 window gives the tone (A N / 4)^2 and the noise sigma^2 3N/8.
double tone_amplitude(double sigma, int32_t n, double snr_db) {
    return sigma * std::sqrt(6.0 / n * std::pow(10.0, snr_db / 10));
}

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
    while (rig.st.analyzer.columns_finished < columns) rig.block(c.tones, strongest - c.noise_below);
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

// The floor takes columns of any spread: noise over decades, one value
// repeated, digital silence with a few bins, values among the subnormals, one
// or two bins, and negative values (which no analysis gives, but a column may
// hold): every threshold a finite power, and no noise bin of a flat column a signal.
TEST(NoiseFloor, AnyColumnGivesFiniteThresholds) {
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
    for (size_t s = 0; s < shapes.size(); ++s)
        for (size_t rows : {1u, 2u, 3u, 513u, 752u}) {
            NoiseFloor floor;
            std::vector<float> p(rows);
            for (int column = 0; column < 3; ++column) {
                for (size_t i = 0; i < rows; ++i) p[i] = shapes[s](i);
                track_noise_floor(floor, p, false);
            }
            ASSERT_EQ(floor.threshold.size(), rows);
            for (size_t i = 0; i < rows; ++i) {
                EXPECT_TRUE(std::isfinite(floor.threshold[i]) && floor.threshold[i] > 0) << "shape " << s << " rows " << rows;
                if (s == 2) EXPECT_GT(floor.threshold[i], 0.25f) << "rows " << rows;
            }
        }
}

TEST(LoggedNoise, AtMostOneStrayLinePerFiftyColumns) {
    LoggingRig rig;
    const int columns = 500;
    while (rig.st.analyzer.columns_finished < columns) rig.block({}, -60);
    EXPECT_LE(rig.lines().size(), static_cast<size_t>(columns / 50));
}

// ---- The detector: noise alone, weak tones, an ideal detector beside it ----

// Noise alone gives at most a stray line in 100 columns over the whole band,
// with the loops' model lifting the floor towards the band's ends as well as
// with a flat one.
TEST(LoggedNoise, AtMostOneStrayLinePerHundredColumnsOverTheWholeBand) {
    for (int16_t model : {1, 0}) {
        LoggingRig rig([&](Options& o) { o.antenna_model_on = model; });
        EXPECT_EQ(rig.st.geometry.log_low, 1);
        EXPECT_EQ(rig.st.geometry.log_high, 511);
        const int columns = 3000;
        while (rig.st.analyzer.columns_finished < columns) rig.noisy_block({}, 30);
        EXPECT_LE(rig.lines().size(), static_cast<size_t>(columns / 100)) << model;
    }
}

// P(a X1 + b X2 > t) for unit exponentials: noise power of a bin with the
// shares a and b of E and H.
double survival(double t, double a, double b) {
    if (std::fabs(a - b) < 1e-9) return std::exp(-t / a) * (1 + t / a);
    return (a * std::exp(-t / a) - b * std::exp(-t / b)) / (a - b);
}

struct DetectCase {
    int16_t model;   // the loops' model on (1) or UNCAL-like (0)
    int32_t bin;
    double snr_db;
    double least;    // share of columns that must log the tone
};

class Detection : public ::testing::TestWithParam<DetectCase> {};

// A steady tone is logged nearly as often as by an ideal detector that knows
// the bin's mean noise power and its distribution, at the false-alarm rate of
// one line per 100 columns over the band.
TEST_P(Detection, ComesWithinFivePercentOfAnIdealDetector) {
    const DetectCase c = GetParam();
    LoggingRig rig([&](Options& o) { o.antenna_model_on = c.model; });
    const double sigma = 30;
    const int32_t n = rig.n();
    // The bin's true mean noise power, from noise alone.
    const int noise_columns = 3000;
    double mean = 0;
    for (int k = 0; k < noise_columns; ++k) {
        rig.noisy_block({}, sigma);
        mean += rig.power(c.bin) / noise_columns;
    }
    const size_t row = static_cast<size_t>(c.bin - rig.st.geometry.analysis_low);
    const double e2 = std::pow(rig.st.corrections.e_gain[row], 2);
    const double h2 = std::pow(rig.st.corrections.h_gain_re[row], 2) + std::pow(rig.st.corrections.h_gain_im[row], 2);
    const double a = e2 / (e2 + h2), b = h2 / (e2 + h2);
    const double rate = 0.01 / (rig.st.geometry.log_high - rig.st.geometry.log_low + 1);
    double lo = 0, hi = 200;
    for (int i = 0; i < 100; ++i) (survival((lo + hi) / 2, a, b) > rate ? lo : hi) = (lo + hi) / 2;

    const size_t before = rig.lines().size();
    const double amp = tone_amplitude(sigma, n, c.snr_db);
    const int columns = 1000;
    int ideal = 0;
    for (int k = 0; k < columns; ++k) {
        rig.noisy_block({{c.bin, amp}}, sigma);
        ideal += rig.power(c.bin) > hi * mean;
    }
    const std::vector<LogLine> lines = rig.lines();
    const double bin_hz = rig.st.options.sample_rate_single / n;
    const size_t logged = near(std::vector<LogLine>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
                               rig.frequency(c.bin), 0.6 * bin_hz).size();
    const double share = static_cast<double>(logged) / columns;
    EXPECT_GE(share, c.least);
    EXPECT_GE(share, static_cast<double>(ideal) / columns - 0.05) << "ideal " << ideal;
}

INSTANTIATE_TEST_SUITE_P(Cases, Detection,
                         ::testing::Values(DetectCase{1, 60, 15, 0.99}, DetectCase{1, 60, 12, 0.65},
                                           DetectCase{1, 300, 15, 0.99}, DetectCase{1, 300, 12, 0.65},
                                           DetectCase{0, 60, 15, 0.99}, DetectCase{0, 300, 12, 0.65}));

TEST(LoggedTones, AWeakToneThreeBinsBesideOneTwentyDecibelsStronger) {
    LoggingRig rig;
    const double sigma = 30;
    const double weak = tone_amplitude(sigma, rig.n(), 15), strong = weak * 10;
    const int columns = 400;
    while (rig.st.analyzer.columns_finished < columns) rig.noisy_block({{200, strong}, {203, weak}}, sigma);
    const double bin_hz = rig.st.options.sample_rate_single / rig.n();
    EXPECT_GE(near(rig.lines(), rig.frequency(203), 0.6 * bin_hz).size(), static_cast<size_t>(0.99 * columns));
    EXPECT_GE(near(rig.lines(), rig.frequency(200), 0.6 * bin_hz).size(), static_cast<size_t>(columns - 1));
}

// A sferic stronger than a carrier in every bin of the band, in every fourth
// block: the bearings' copy of those blocks leaves its frames out, so the
// carrier keeps its level and bearing there; the screen's column shows it.
TEST(LoggedTones, ACarrierUnderSfericsStrongerThanItKeepsItsLevelAndBearing) {
    const int columns = 400;
    const double sigma = 30;
    struct Run {
        size_t good = 0;  // lines of the carrier within 3 degrees and 1.5 dB of their medians
        int64_t blanked = 0;
    };
    auto run = [&](bool blank) {
        LoggingRig rig;
        rig.st.analyzer.blank_impulses = blank;
        // 40 dB over the noise of its bin (bearings within a degree), the
        // sferic's burst about 8 dB over it in its bin.
        const double amp = tone_amplitude(sigma, rig.n(), 40);
        while (rig.st.analyzer.columns_finished < columns) {
            rig.impulse = rig.st.analyzer.columns_finished % 4 == 3 ? 30000 : 0;
            rig.noisy_block({{100, amp}}, sigma);
            const BinAnalyzer& an = rig.st.analyzer;
            EXPECT_EQ(an.log_blanked, blank && rig.impulse > 0);
            // The screen's column holds the sferic, far above the noise of the bearings' copy.
            if (an.log_blanked)
                EXPECT_GT(rig.power(120), 10 * an.log_power[static_cast<size_t>(120 - rig.st.geometry.analysis_low)]);
        }
        Run r;
        const double bin_hz = rig.st.options.sample_rate_single / rig.n();
        const std::vector<LogLine> carrier = near(rig.lines(), rig.frequency(100), 0.6 * bin_hz);
        std::vector<double> levels, bearings;
        for (const LogLine& l : carrier) {
            levels.push_back(l.level);
            bearings.push_back(l.bearing);
        }
        for (const LogLine& l : carrier)
            r.good += std::fabs(l.bearing - median(bearings)) < 3 && std::fabs(l.level - median(levels)) < 1.5;
        r.blanked = rig.st.analyzer.impulses_blanked;
        return r;
    };
    const Run blanked = run(true);
    EXPECT_EQ(blanked.blanked, columns / 4);
    EXPECT_GE(blanked.good, static_cast<size_t>(0.99 * columns));
    // The same blocks as they came give the sferic's level and bearing there.
    const Run plain = run(false);
    EXPECT_EQ(plain.blanked, 0);
    EXPECT_LT(plain.good, static_cast<size_t>(0.9 * columns));
}

// A carrier keyed on for part of a block stands far above the block's median
// as a sferic does, but over too many frames to be one: left as it is.
TEST(LoggedTones, ACarrierKeyedOnWithinABlockIsNoImpulse) {
    LoggingRig rig;
    std::normal_distribution<double> noise(0, 30);
    while (rig.st.analyzer.columns_finished < 40) {
        const bool on_first = rig.block_count % 2 == 0;
        for (int32_t j = 0; j < rig.n(); ++j) {
            // On for a tenth of the block, at its start or in its middle.
            const bool on = on_first ? j < rig.n() / 10 : (j >= rig.n() / 2 && j < rig.n() / 2 + rig.n() / 10);
            const double w = 2 * kPi * 100 / rig.n() * static_cast<double>(rig.block_count * rig.n() + j);
            const double a = on ? 10000 : 0;
            rig.put_frame(j, noise(rig.random) + a * std::cos(w), noise(rig.random) + a * std::cos(w + 0.5));
        }
        ++rig.block_count;
        analysis_step(rig.st);
    }
    EXPECT_EQ(rig.st.analyzer.impulses_blanked, 0);
}

// ---- The band the bearings come from ----

TEST(LogBand, TheWholeBandWhateverTheScreenShows) {
    // Two strips show bins 0..375 of 0..512: the log still takes all of FL..FU.
    LoggingRig rig([](Options& o) { o.strips = 2; });
    EXPECT_LT(rig.st.geometry.bin_high, 400);
    const double amp = tone_amplitude(30, rig.n(), 25);
    while (rig.st.analyzer.columns_finished < 20) rig.noisy_block({{100, amp}, {450, amp}, {510, amp}}, 30);
    const double bin_hz = rig.st.options.sample_rate_single / rig.n();
    for (int32_t b : {100, 450, 510}) EXPECT_GE(near(rig.lines(), rig.frequency(b), bin_hz).size(), 19u) << b;
    // The screen's column is the displayed bins alone.
    EXPECT_EQ(rig.st.geometry.bins_shown, rig.st.geometry.strip_height);
}

TEST(LogBand, NarrowedByBandAndClarity) {
    // --log-band over bins 300..320 only, and a least clarity that leaves out a
    // tone whose H is a fifth of its E (clarity 2 x 0.2 / 1.04 = 0.38).
    LoggingRig rig({}, [](RunArgs& a) {
        a.log_band_given = true;
        a.log_band[0] = 135500 + 300 * 5538.287 / 1024 - 1;
        a.log_band[1] = 135500 + 320 * 5538.287 / 1024 + 1;
        a.log_min_clarity = 0.8f;
    });
    EXPECT_EQ(rig.st.geometry.log_low, 300);
    EXPECT_EQ(rig.st.geometry.log_high, 320);
    const double amp = tone_amplitude(30, rig.n(), 25);
    for (int k = 0; k < 20; ++k) rig.noisy_block({{100, amp}, {310, amp}}, 30);
    for (int k = 0; k < 20; ++k) rig.noisy_block({{315, amp}}, 30, 0.2);
    const std::vector<LogLine> lines = rig.lines();
    const double bin_hz = rig.st.options.sample_rate_single / rig.n();
    EXPECT_GE(near(lines, rig.frequency(310), bin_hz).size(), 19u);
    EXPECT_EQ(near(lines, rig.frequency(100), bin_hz).size(), 0u);
    EXPECT_EQ(near(lines, rig.frequency(315), bin_hz).size(), 0u);
    for (const LogLine& l : lines) EXPECT_GE(l.clarity, 0.8);
}

TEST(LogBand, ABandOutsideTheAnalysedOneIsRefused) {
    TempDir dir;
    FakePlatform fake;
    Station st{fake};
    st.args.log_path = dir.file("log.csv");
    st.args.log_band_given = true;
    st.args.log_band[0] = 140000;
    st.args.log_band[1] = 141000;
    EXPECT_EQ(run_station(st, "SR=5513 SERVER=1"), 2);
    ASSERT_FALSE(fake.diagnostics.empty());
    EXPECT_EQ(fake.diagnostics.back(),
              "moravine: --log-band 140000.0:141000.0: no bin of the analysed band lies there (FL..FU is "
              "135500.0..138256.5 Hz)");

    // Without --log-band: a zoom whose band lies beyond FU.
    TempDir zoom_dir;
    FakePlatform zoom_fake;
    Station zoom{zoom_fake};
    zoom.args.log_path = zoom_dir.file("log.csv");
    EXPECT_EQ(run_station(zoom, "SR=192000 DEC=32 FC=137000 LM=12 SERVER=1"), 2);
    ASSERT_FALSE(zoom_fake.diagnostics.empty());
    EXPECT_EQ(zoom_fake.diagnostics.back(),
              "moravine: FL..FU (137000.0..231500.0 Hz) holds no bin of the analysed band (271001.5..273998.5 Hz): "
              "no bearings can be logged");
}

// ---- The zoom ----

TEST(ZoomLog, OnlyBinsWhoseImagesAreFortyDecibelsDownAndTheirLevelsTrue) {
    // DEC=4 around 1000 Hz: the band 1000 +- 346 Hz; with six stages only its
    // middle 58 % holds images from outside 40 dB down.
    auto zoom = [](Options& o) {
        o.decimation = 4;
        o.centre_freq = 1000;
        o.front_end_on = 1;
    };
    LoggingRig rig(zoom);
    const Geometry& g = rig.st.geometry;
    const int32_t n = rig.n();
    EXPECT_NEAR(g.log_high - g.log_low + 1, 0.58 * n / 2, 4);
    EXPECT_NEAR((g.log_low + g.log_high) / 2.0, n / 4, 1);
    const BinRange clean = image_free_bins(rig.st.front_end, n, 4, 40);
    EXPECT_EQ(g.log_low, clean.lo);
    EXPECT_EQ(g.log_high, clean.hi);

    const double rate = rig.st.options.sample_rate_single, half = rate / 16;
    // The log of 20 columns of a -30 dB tone at f [Hz, audio] over a little noise.
    auto lines_of_tone = [&](double f) {
        LoggingRig r(zoom);
        const double amp = kFull * std::pow(10.0, -30 / 20.0);
        std::normal_distribution<double> noise(0, 10);
        while (r.st.analyzer.columns_finished < 20) {
            for (int32_t j = 0; j < n; ++j) {
                const double w = 2 * kPi * f / rate * static_cast<double>(r.block_count * n + j);
                r.put_frame(j, amp * std::cos(w) + noise(r.random), amp * std::cos(w + 1) + noise(r.random));
            }
            ++r.block_count;
            analysis_step(r.st);
        }
        return r.lines();
    };
    // Inside the logged part, off its centre: one line a column at the tone's level.
    const double inside = 1000 + 0.8 * (g.log_high - n / 4) * rate / (4.0 * n);
    std::vector<double> levels;
    for (const LogLine& l : near(lines_of_tone(inside), inside + 135500, 2)) levels.push_back(l.level);
    EXPECT_GE(levels.size(), 18u);
    EXPECT_NEAR(median(levels), -30, 0.3);
    // Outside the band, where their images fall into it: nothing is logged.
    for (double f : {1000 - half - 15, 1000 - half - 150, 1000 - 2 * half, 1000 + half + 15, 1000 + 2 * half})
        EXPECT_EQ(lines_of_tone(f).size(), 0u) << f;
}

TEST(LoggedTones, TimeIsTrueUtcWhateverTheZoneAndUtcKey) {
    // 23:59:59.5 local on 2026-12-24 in a zone an hour ahead of UTC, with UTC=2
    // (which only moves the screen's times): the log says 22:59:59.500Z, and after
    // local midnight 23:00:00.250Z of the same UTC day.
    LoggingRig rig([](Options& o) { o.utc_offset_hours = 2; });
    rig.fake.zone_ahead_s = 3600;
    rig.fake.now = 86399.5;
    rig.fake.date = 20811;
    rig.block({{100, -20, 90}}, -60);
    rig.fake.now = 0.25;
    rig.fake.date = 20812;
    rig.block({{100, -20, 90}}, -60);
    const std::vector<LogLine> lines = rig.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].time, "2026-12-24T22:59:59.500Z");
    EXPECT_EQ(lines[1].time, "2026-12-24T23:00:00.250Z");
}

TEST(LoggedTones, AZoneBehindUtcLogsTheNextDayAfterItsEvening) {
    // 20:00:00 local on 2026-12-24, five hours behind UTC: 01:00 of the 25th.
    LoggingRig rig;
    rig.fake.zone_ahead_s = -5 * 3600;
    rig.fake.now = 72000;
    rig.fake.date = 20811;
    rig.block({{100, -20, 90}}, -60);
    const std::vector<LogLine> lines = rig.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].time, "2026-12-25T01:00:00.000Z");
}

TEST(LoggedTones, SnrIsTheMarginOverTheBinsFloorAndAFixedMarginHolds) {
    for (float threshold : {10.0f, 30.0f}) {
        LoggingRig rig;
        rig.st.finder.min_snr_db = threshold;
        // Tones 20 and 40 dB above a noise floor; the floor per bin is the noise's.
        while (rig.st.analyzer.columns_finished < 20) rig.block({{100, -40, 90}, {300, -20, 90}}, -40);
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
