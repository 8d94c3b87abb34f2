// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of synthetic blocks on a station started on the fake platform:
// level scale, bearing convention, averaging modes, null steering, noise blanker,
// and the decimating front end on the same path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "gfx/colour_map.h"
#include "platform/fake/fake_platform.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A station after the real start-up, with the options a test sets. The neutral
// correction model (no calibration file, no antenna model, phase model 0) unless
// the test asks for more; 16-bit samples (file source), N = 256.
struct Rig {
    FakePlatform fake;
    Station st{fake};

    // checked: the options pass the start-up check first (as on the command line).
    explicit Rig(const std::function<void(Options&)>& set = {}, bool checked = true) {
        Options& o = st.options;
        o.source = 1;
        o.fft_log2 = 8;
        o.rxcal_on = 0;
        o.antenna_model_on = 0;
        o.phase_const = o.phase_lin = o.phase_quad = 0;
        if (set) set(o);
        if (checked) {
            EXPECT_EQ(check_options(o), "");
        }
        startup(st);
    }

    int32_t n() const { return st.geometry.fft_size; }
    int64_t next_frame = 0;  // absolute frame number of the next block (feed)

    // The next block of a continuous signal: frame t of the whole run gets (e(t), h(t)).
    void feed(const std::function<double(int64_t)>& e, const std::function<double(int64_t)>& h) {
        const int64_t t0 = next_frame;
        fill([&](int32_t j) { return e(t0 + j); }, [&](int32_t j) { return h(t0 + j); });
        next_frame += n();
    }

    // Writes the current block: frame j gets (e(j), h(j)) rounded to samples.
    void fill(const std::function<double(int32_t)>& e, const std::function<double(int32_t)>& h) {
        SampleRing& ring = st.ring;
        for (int32_t j = 0; j < n(); ++j) {
            for (int ch = 0; ch < 2; ++ch) {
                double v = std::nearbyint(ch == 0 ? e(j) : h(j));
                size_t at = static_cast<size_t>((st.sched.block_pos + 2 * j + ch) & ring.ring_mask);
                if (ring.file_source)
                    ring.samples[at] = static_cast<int16_t>(v);
                else
                    ring.bytes[at] = static_cast<uint8_t>(v + 128);
            }
        }
    }

    // A tone centred on bin k in both channels, H turned by alpha [deg] against E.
    void tone(int32_t k, double e_amp, double h_amp, double alpha_deg = 0) {
        const double w = 2 * kPi * k / n(), a = alpha_deg * kPi / 180;
        fill([=](int32_t j) { return e_amp * std::cos(w * j); },
             [=](int32_t j) { return h_amp * std::cos(w * j + a); });
    }

    size_t row(int32_t bin) const { return static_cast<size_t>(bin - st.geometry.bin_low); }
    float power(int32_t bin) const { return st.analyzer.last_power[row(bin)]; }
    double bearing(int32_t bin) const {
        double t = std::atan2(st.options.rotation * st.analyzer.last_cross_im[row(bin)], st.analyzer.last_cross_re[row(bin)]);
        return std::fmod(90 + t * 180 / kPi + 720, 360);
    }
};

double angle_diff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

// ---- Level scale ----

struct LevelCase {
    int16_t source;   // 0 sound card (8-bit), 1 capture file (16-bit)
    int16_t log2;
    int32_t bin;
    double amplitude;  // [sample units]
    int16_t channel;   // 0: sine in E, 1: sine in H
    int16_t select;    // antenna_select
    double share;      // of (A / F)^2 (1 - 2/N)^2
    double tolerance;  // relative; the sample quantisation of the tone dominates
};

class LevelScale : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelScale, FullScaleSineReadsZeroDecibelsInItsChannel) {
    const LevelCase c = GetParam();
    Rig rig([&](Options& o) {
        o.source = c.source;
        o.fft_log2 = c.log2;
    });
    rig.st.analyzer.antenna_select = c.select;
    rig.tone(c.bin, c.channel == 0 ? c.amplitude : 0, c.channel == 1 ? c.amplitude : 0);
    analysis_step(rig.st);

    const double full = c.source == 0 ? 128 : 32768;
    const double n = rig.n();
    const double expected = c.share * std::pow(c.amplitude / full * (1 - 2 / n), 2);
    EXPECT_NEAR(rig.power(c.bin), expected, c.tolerance * expected + 1e-12);
    // One channel silent: no cross spectrum.
    EXPECT_NEAR(rig.st.analyzer.last_cross_re[rig.row(c.bin)], 0, 1e-6);
    EXPECT_NEAR(rig.st.analyzer.last_cross_im[rig.row(c.bin)], 0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelScale,
    ::testing::Values(LevelCase{0, 8, 37, 127, 0, 1, 1.0, 2e-3},      // 8-bit, E only selection
                      LevelCase{0, 8, 37, 127, 0, 0, 0.5, 2e-3},      // both channels: -3 dB
                      LevelCase{0, 8, 37, 127, 0, 2, 0.0, 0},         // H only sees nothing
                      LevelCase{1, 10, 100, 32767, 0, 1, 1.0, 1e-5},  // 16-bit
                      LevelCase{1, 10, 100, 32767, 0, 0, 0.5, 1e-5},
                      LevelCase{1, 10, 100, 32767, 1, 2, 1.0, 1e-5},  // sine in H, H only
                      LevelCase{1, 3, 2, 32767, 0, 1, 1.0, 1e-5},     // the smallest transform
                      LevelCase{1, 8, 40, 3276.7, 1, 0, 0.5, 2e-4}));  // -20 dB in H

TEST(Analysis, IdenticalChannelsReadNinetyDegrees) {
    for (int16_t source : {0, 1}) {
        Rig rig([&](Options& o) { o.source = source; });
        const double amp = source == 0 ? 100 : 20000;
        rig.tone(50, amp, amp);
        analysis_step(rig.st);
        const size_t r = rig.row(50);
        EXPECT_NEAR(rig.bearing(50), 90.0, 1e-3);
        EXPECT_NEAR(rig.st.analyzer.last_cross_im[r], 0.0, 1e-5 * rig.power(50));
        // Both channels: direction_re = P / 2.
        EXPECT_NEAR(rig.st.analyzer.last_cross_re[r], rig.power(50) / 2, 1e-5 * rig.power(50));
    }
}

// H = E turned by alpha: bearing = 90 + rotation x alpha, the phase model undone.
struct BearingCase {
    double bearing;   // [deg] the wave's direction
    float rotation;
    bool phase_model;  // default phase model on (the tone is turned by it as a receiver would)
};

class Bearing : public ::testing::TestWithParam<BearingCase> {};

TEST_P(Bearing, ToneReadsTheBearingOfItsPhaseTurn) {
    const BearingCase c = GetParam();
    Rig rig([&](Options& o) {
        o.rotation = c.rotation;
        if (c.phase_model) {
            o.phase_const = 75;
            o.phase_lin = -20;
            o.phase_quad = 15;
        }
    });
    const int32_t bin = 37;
    const float f = static_cast<float>(bin) / rig.n() * rig.st.options.sample_rate_single;
    const double receiver = c.phase_model ? phase_model(rig.st.options, rig.st.geometry.pi, f) * 180 / kPi : 0;
    const double alpha = (c.bearing - 90) * c.rotation + receiver;
    rig.tone(bin, 15000, 15000, alpha);
    analysis_step(rig.st);
    EXPECT_LT(angle_diff(rig.bearing(bin), c.bearing), 0.02) << rig.bearing(bin);
}

INSTANTIATE_TEST_SUITE_P(Circle, Bearing,
                         ::testing::Values(BearingCase{0, 1, false}, BearingCase{45, 1, false},
                                           BearingCase{90, 1, false}, BearingCase{160, 1, false},
                                           BearingCase{180, 1, false}, BearingCase{250, 1, false},
                                           BearingCase{300, 1, false}, BearingCase{359, 1, false},
                                           BearingCase{0, -1, false}, BearingCase{45, -1, false},
                                           BearingCase{135, -1, false}, BearingCase{200, -1, false},
                                           BearingCase{300, -1, false}, BearingCase{30, 1, true},
                                           BearingCase{210, 1, true}, BearingCase{120, -1, true}));

TEST(Analysis, BinZeroAndHalfRateHaveNoImaginaryParts) {
    Rig rig;
    rig.fill([](int32_t j) { return 3000.0 * std::sin(0.37 * j * j) + 200; },
             [](int32_t j) { return 2000.0 * std::cos(0.11 * j * j) - 300; });
    analysis_step(rig.st);
    for (int32_t bin : {0, rig.n() / 2}) {
        EXPECT_GT(rig.power(bin), 0.0f) << bin;
        EXPECT_EQ(rig.st.analyzer.last_cross_im[rig.row(bin)], 0.0f) << bin;
    }
}

TEST(Analysis, FreezeChangesNothing) {
    Rig rig;
    rig.tone(20, 1000, 1000);
    rig.st.run.freeze = 1;
    analysis_step(rig.st);
    EXPECT_EQ(rig.st.analyzer.bins_painted, 0);
    EXPECT_EQ(rig.st.analyzer.columns_finished, 0);
    EXPECT_EQ(rig.st.analyzer.blocks_in_column, 0);
    rig.st.run.freeze = 0;
    analysis_step(rig.st);
    EXPECT_EQ(rig.st.analyzer.bins_painted, rig.st.geometry.bins_shown);
    EXPECT_EQ(rig.st.analyzer.columns_finished, 1);
}

// ---- Noise blanker ----

TEST(Blanker, SixteenBitMagnitude) {
    struct Case {
        int16_t s, threshold, expected;
    } cases[] = {{10, 10, 10},   {11, 10, 0},     {-10, 10, -10},        {-11, 10, 0},
                 {0, 0, 0},      {1, 0, 0},       {-32768, 0, -32768},   {-32768, 32767, -32768},
                 {32767, 32767, 32767}, {32767, 32766, 0}, {-32767, 32766, 0}};
    for (const Case& c : cases) EXPECT_EQ(blanked(c.s, c.threshold), c.expected) << c.s << " " << c.threshold;
}

TEST(Blanker, MinusFullScaleSurvivesTheSmallestThreshold) {
    // A block of constant value: power at bin 0 shows whether the samples survived.
    struct Case {
        int16_t value;
        bool survives;
    } cases[] = {{-32768, true}, {-32767, false}, {1, false}, {0, false}};
    for (const Case& c : cases) {
        Rig rig([](Options& o) {
            o.blanker_on = 1;
            o.blanker_threshold = 0;
        });
        rig.fill([&](int32_t) { return c.value; }, [&](int32_t) { return c.value; });
        analysis_step(rig.st);
        EXPECT_EQ(rig.power(0) > 0, c.survives) << c.value;
    }
}

TEST(Blanker, ImpulsesAboveTheThresholdAreRemoved) {
    auto run = [](int16_t threshold) {
        Rig rig([&](Options& o) { o.blanker_threshold = threshold; });
        rig.fill([](int32_t j) { return j % 17 == 5 ? 30000.0 : 800 * std::cos(2 * kPi * 30 * j / 256); },
                 [](int32_t) { return 0.0; });
        analysis_step(rig.st);
        return std::vector<float>(rig.st.analyzer.last_power);
    };
    std::vector<float> clean;
    {
        Rig rig;
        rig.fill([](int32_t j) { return j % 17 == 5 ? 0.0 : 800 * std::cos(2 * kPi * 30 * j / 256); },
                 [](int32_t) { return 0.0; });
        analysis_step(rig.st);
        clean = rig.st.analyzer.last_power;
    }
    EXPECT_EQ(run(1000), clean);     // impulses gone, the tone kept
    EXPECT_NE(run(32767), clean);    // blanker off
    std::vector<float> all_gone = run(0);
    for (float p : all_gone) EXPECT_EQ(p, 0.0f);
}

// ---- Averaging ----

// P of the tone bin for a block of E amplitude amp and bearing, alone (AV = 1).
struct Block {
    double amp;
    double bearing;
};

void load(Rig& rig, const Block& b, int32_t bin) { rig.tone(bin, b.amp, b.amp, b.bearing - 90); }

float single_power(const Block& b, int32_t bin) {
    Rig rig;
    load(rig, b, bin);
    analysis_step(rig.st);
    return rig.power(bin);
}

TEST(Averaging, PlainAverageFirstColumnTakesOneBlockMore) {
    const int32_t bin = 30;
    const Block blocks[] = {{1000, 90}, {2000, 90}, {3000, 90}, {4000, 90}, {500, 90}, {1500, 90}, {2500, 90}};
    std::vector<double> p;
    for (const Block& b : blocks) p.push_back(single_power(b, bin));

    Rig rig([](Options& o) { o.average_count = 3; });
    const int64_t finished_after[] = {0, 0, 0, 1, 1, 1, 2};
    for (size_t i = 0; i < 7; ++i) {
        load(rig, blocks[i], bin);
        analysis_step(rig.st);
        EXPECT_EQ(rig.st.analyzer.columns_finished, finished_after[i]) << "block " << i + 1;
        if (i == 3) {
            EXPECT_EQ(rig.st.analyzer.bins_painted, rig.st.geometry.bins_shown);
            EXPECT_NEAR(rig.power(bin), (p[0] + p[1] + p[2] + p[3]) / 4, 1e-5 * p[3]);
        }
    }
    EXPECT_NEAR(rig.power(bin), (p[4] + p[5] + p[6]) / 3, 1e-5 * p[6]);
    EXPECT_NEAR(rig.bearing(bin), 90, 1e-3);
    EXPECT_EQ(rig.st.analyzer.blocks_in_column, 1);
}

TEST(Averaging, PeakHoldKeepsTheStrongestBlocksDirection) {
    const int32_t bin = 30;
    const Block blocks[] = {{1000, 30}, {3000, 200}, {2000, 100}, {500, 300}};
    float strongest = single_power(blocks[1], bin);

    Rig rig([](Options& o) {
        o.average_count = 3;
        o.average_mode = 1;
    });
    for (const Block& b : blocks) {
        load(rig, b, bin);
        analysis_step(rig.st);
    }
    ASSERT_EQ(rig.st.analyzer.columns_finished, 1);
    EXPECT_EQ(rig.power(bin), strongest);  // not divided
    EXPECT_LT(angle_diff(rig.bearing(bin), 200), 0.02);
}

struct WeightedCase {
    int16_t mode;
    double factor;  // weight of the block with the smaller reference power
};

class WeightedAverage : public ::testing::TestWithParam<WeightedCase> {};

TEST_P(WeightedAverage, BlockWithLessReferencePowerCountsMore) {
    const WeightedCase c = GetParam();
    const int32_t ref_bin = 10, bin = 60;
    // Reference rows 9..11 hold a tone whose power differs by 10 between the two
    // blocks; the measured bin holds different tones.
    auto load_block = [&](Rig& rig, double ref_amp, double amp) {
        const double n = rig.n();
        rig.fill([=](int32_t j) { return ref_amp * std::cos(2 * kPi * ref_bin * j / n) + amp * std::cos(2 * kPi * bin * j / n); },
                 [](int32_t) { return 0.0; });
    };
    auto set = [&](Options& o) {
        o.average_count = 2;
        o.average_mode = c.mode;
        const float bin_hz = o.sample_rate_single / 256;
        o.freq_low_q = 9 * bin_hz;
        o.freq_high_q = 11 * bin_hz;
    };
    auto set_rows = [](Rig& rig) {
        rig.st.geometry.ref_first = 9;
        rig.st.geometry.ref_last = 11;
    };
    const double ref_low = 1000, ref_high = 1000 * std::sqrt(10.0);
    const double amp_1 = 3000, amp_2 = 500;

    // Each block alone: its measured-bin power and its reference-band power.
    double x[2], ref[2];
    const double refs[2] = {ref_low, ref_high}, amps[2] = {amp_1, amp_2};
    for (int k = 0; k < 2; ++k) {
        Rig alone;
        load_block(alone, refs[k], amps[k]);
        analysis_step(alone.st);
        x[k] = alone.power(bin);
        ref[k] = alone.power(9) + alone.power(10) + alone.power(11);
    }
    EXPECT_NEAR(ref[1] / ref[0], 10, 1e-2);

    Rig rig(set);
    set_rows(rig);
    // The first column after start-up takes three blocks; the second is the pair.
    for (int k = 0; k < 3; ++k) {
        load_block(rig, 700, 700);
        analysis_step(rig.st);
    }
    ASSERT_EQ(rig.st.analyzer.columns_finished, 1);
    for (int k = 0; k < 2; ++k) {
        load_block(rig, refs[k], amps[k]);
        analysis_step(rig.st);
    }
    ASSERT_EQ(rig.st.analyzer.columns_finished, 2);
    const double power = rig.power(bin);
    const double w0 = c.mode == 3 ? 1 / (ref[0] * ref[0]) : 1 / ref[0];
    const double w1 = c.mode == 3 ? 1 / (ref[1] * ref[1]) : 1 / ref[1];
    EXPECT_NEAR(power, (x[0] * w0 + x[1] * w1) / (w0 + w1), 1e-4 * power);
    EXPECT_NEAR(power, (c.factor * x[0] + x[1]) / (c.factor + 1), 2e-3 * power);
}

INSTANTIATE_TEST_SUITE_P(Modes, WeightedAverage,
                         ::testing::Values(WeightedCase{2, 10}, WeightedCase{3, 100}),
                         [](const auto& info) { return info.param.mode == 2 ? std::string("wa") : std::string("qa"); });

TEST(Averaging, AverageCountOnePaintsEveryBlockWhateverTheMode) {
    for (int16_t mode : {0, 1, 2, 3}) {
        Rig rig([&](Options& o) { o.average_mode = mode; });
        for (int k = 1; k <= 3; ++k) {
            rig.tone(40, 1000 * k, 0);
            analysis_step(rig.st);
            EXPECT_EQ(rig.st.analyzer.columns_finished, k);
            EXPECT_NEAR(rig.power(40), single_power({1000.0 * k, 90}, 40) / 2, 2e-3 * rig.power(40));
        }
        for (float a : rig.st.analyzer.acc_power) EXPECT_EQ(a, 0.0f);
    }
}

// Digital silence (a recorder that sends zeros) paints black whatever the
// averaging, and silence in the reference band alone leaves the weighted modes
// with the plain average of the column.
TEST(Averaging, DigitalSilencePaintsBlackInEveryMode) {
    const char* const names[] = {"av", "pk", "wa", "qa"};
    for (int16_t mode : {0, 1, 2, 3}) {
        Rig rig([&](Options& o) {
            o.average_count = 5;
            o.average_mode = mode;
        });
        const int16_t x = static_cast<int16_t>(rig.st.options.screen_width / 2);
        for (int column = 1; column <= 3; ++column) {
            while (rig.st.analyzer.columns_finished < column) {
                rig.fill([](int32_t) { return 0.0; }, [](int32_t) { return 0.0; });
                analysis_step(rig.st);
            }
            for (int16_t r = 0; r < rig.st.geometry.bins_shown; ++r) {
                const size_t at = static_cast<size_t>(r);
                const Rgb c = bin_colour(colour_settings(rig.st.options, rig.st.geometry), grid_ticks(rig.st.scales, rig.st.options), r, x, rig.st.analyzer.last_power[at], rig.st.analyzer.last_cross_re[at],
                                         rig.st.analyzer.last_cross_im[at]);
                EXPECT_EQ(c, (Rgb{0, 0, 0})) << names[mode] << " column " << column << " row " << r;
                if (!(c == Rgb{0, 0, 0})) break;
            }
        }
    }
}

TEST(Averaging, WeightedModesWithoutReferencePowerAverageAsAv) {
    const int32_t bin = 60;
    const double amps[] = {3000, 500, 1200};
    // The columns' powers at the bin: the first after start-up takes one block
    // more. The reference rows' gains are 0, so the band holds no power at all.
    auto column_powers = [&](int16_t mode) {
        Rig rig([&](Options& o) {
            o.average_count = 3;
            o.average_mode = mode;
            const float bin_hz = o.sample_rate_single / 256;
            o.freq_low_q = 9 * bin_hz;
            o.freq_high_q = 11 * bin_hz;
        });
        for (int16_t r = rig.st.geometry.ref_first; r <= rig.st.geometry.ref_last; ++r) {
            const size_t at = static_cast<size_t>(r);
            rig.st.corrections.e_gain[at] = rig.st.corrections.h_gain_re[at] = rig.st.corrections.h_gain_im[at] = 0;
        }
        const double n = rig.n();
        std::vector<double> powers;
        for (int k = 0; k < 7; ++k) {
            const double a = amps[k % 3];
            rig.fill([=](int32_t j) { return a * std::cos(2 * kPi * bin * j / n); }, [](int32_t) { return 0.0; });
            analysis_step(rig.st);
            if (rig.st.analyzer.columns_finished > static_cast<int64_t>(powers.size())) powers.push_back(rig.power(bin));
        }
        EXPECT_EQ(powers.size(), 2u);
        return powers;
    };
    const std::vector<double> av = column_powers(0);
    for (int16_t mode : {2, 3}) {
        const std::vector<double> p = column_powers(mode);
        for (size_t c = 0; c < p.size() && c < av.size(); ++c)
            EXPECT_NEAR(p[c], av[c], 1e-5 * av[c]) << "mode " << mode << " column " << c + 1;
    }
}

// ---- Null steering ----

TEST(NullSteering, VectorFollowsDirectionRatioAndRotation) {
    struct Case {
        float dir, ahe, rotation;
    } cases[] = {{160, 1, 1}, {160, 1, -1}, {0, 2, 1}, {270, 0.5f, -1}};
    for (const Case& c : cases) {
        Rig rig([&](Options& o) {
            o.null_dir = c.dir;
            o.null_ahe = c.ahe;
            o.rotation = c.rotation;
        });
        const double a = (c.dir + 90) * kPi / 180;
        EXPECT_NEAR(rig.st.analyzer.null_re, std::cos(a) * c.ahe, 1e-6);
        EXPECT_NEAR(rig.st.analyzer.null_im, std::sin(a) * c.ahe * c.rotation, 1e-6);
    }
}

TEST(NullSteering, CancelsTheNullBearingAndScalesTheOthers) {
    const int32_t bin = 45;
    for (float rotation : {1.0f, -1.0f}) {
        for (double bearing : {160.0, 70.0, 250.0, 340.0, 0.0, 200.0, 120.0}) {
            const double alpha = (bearing - 90) * rotation;
            Rig plain([&](Options& o) { o.rotation = rotation; });
            plain.tone(bin, 12000, 12000, alpha);
            analysis_step(plain.st);
            Rig steered([&](Options& o) {
                o.rotation = rotation;
                o.null_on = 1;
                o.null_dir = 160;
                o.null_power = 0.5f;
            });
            steered.tone(bin, 12000, 12000, alpha);
            analysis_step(steered.st);

            // |E + null H|^2 = |E|^2 (2 - 2 cos(bearing - null_dir)), |E|^2 = P / 2.
            const double expected = 0.5 * (1 - std::cos((bearing - 160) * kPi / 180)) * plain.power(bin);
            EXPECT_NEAR(steered.power(bin), expected, 2e-3 * plain.power(bin)) << bearing << " rot " << rotation;
            if (bearing == 160) {
                EXPECT_LT(steered.power(bin), 1e-8 * plain.power(bin)) << "rot " << rotation;
            } else {
                EXPECT_LT(angle_diff(steered.bearing(bin), bearing), 0.02) << bearing << " rot " << rotation;
            }
        }
    }
}

// ---- Decimating front end ----

// The zoom at centre frequency fc with the given decimation and DECFIL= value.
std::function<void(Options&)> zoom(int16_t log2, int16_t decimation, double fc, double decfil, int16_t overlap = 2) {
    return [=](Options& o) {
        o.fft_log2 = log2;
        o.decimation = decimation;
        o.centre_freq = fc;
        // As the derivation replaces it from FC=: the mixer then runs at fc.
        o.mix_freq = fc - (0.25 / decimation) * o.sample_rate;
        o.front_end_on = 1;
        o.fir_length = static_cast<int16_t>(std::nearbyint(2 * decfil));
        o.overlap = overlap;
    };
}

std::function<double(int64_t)> sine(double amp, double hz, double rate, double phase_deg = 0) {
    return [=](int64_t t) { return amp * std::cos(2 * kPi * hz * static_cast<double>(t) / rate + phase_deg * kPi / 180); };
}

TEST(FrontEnd, StartUpConstants) {
    Rig rig(zoom(10, 8, 137200 - 135500, 6, 3));
    const DecimatingFrontEnd& fe = rig.st.front_end;
    EXPECT_EQ(fe.hop_divisor, 3);
    EXPECT_EQ(rig.st.options.overlap, 1);
    EXPECT_EQ(fe.lp_coef, 1.0f / 16);
    EXPECT_EQ(fe.lp_keep, 15.0f / 16);
    EXPECT_EQ(fe.lp_stages, 6);
    EXPECT_EQ(fe.cos_branch.size(), 14u);
    EXPECT_EQ(fe.decimated_ring.size(), 2048u);
    EXPECT_EQ(fe.fe_boundary, 2 * (1024 / 3));
    EXPECT_DOUBLE_EQ(fe.mixer_step, 0.25 / 8 + rig.st.options.mix_freq / rig.st.options.sample_rate);
    // The mixer runs at the centre frequency.
    EXPECT_NEAR(fe.mixer_step * rig.st.options.sample_rate, 1700, 1e-9);
}

struct ZoomToneCase {
    int16_t decimation;
    double decfil;
    int32_t offset_bins;  // tone at the centre frequency plus this many output bins
    double bearing;
};

class ZoomTone : public ::testing::TestWithParam<ZoomToneCase> {};

TEST_P(ZoomTone, LandsAtItsBinWithTheStagesResponseAndItsBearing) {
    const ZoomToneCase c = GetParam();
    Rig rig(zoom(8, c.decimation, 1000, c.decfil));
    rig.st.analyzer.antenna_select = 1;
    const double rate = rig.st.options.sample_rate;
    const int32_t n = rig.n();
    const double bin_hz = rate / (n * c.decimation);
    const double hz = 1000 + c.offset_bins * bin_hz;
    const double amp = 20000;
    // Long enough for the stages to settle and the ring to hold only settled output.
    for (int k = 0; k < 4 * c.decimation + 4; ++k) {
        rig.feed(sine(amp, hz, rate), sine(amp, hz, rate, c.bearing - 90));
        analysis_step(rig.st);
    }
    const int32_t bin = n / 4 + c.offset_bins;
    const size_t r = rig.row(bin);
    const double gain = rig.st.corrections.e_gain[r];
    // Undo the droop correction: what the stages passed.
    const double passed = rig.power(bin) / (2 * gain * gain);
    const double coef = 1.0 / (2 * c.decimation), dw = 2 * kPi * c.offset_bins / (n * c.decimation);
    const double stage = coef * coef / (1 - 2 * (1 - coef) * std::cos(dw) + (1 - coef) * (1 - coef));
    const int stages = static_cast<int>(std::nearbyint(2 * c.decfil)) / 2;
    const double expected = std::pow(amp / 32768 * (1 - 2.0 / n), 2) * std::pow(stage, stages);
    EXPECT_NEAR(passed, expected, 2e-5 * expected);
    // Corrected, the tone reads the level it had at the input wherever it lies in the band.
    const double input = std::pow(amp / 32768 * (1 - 2.0 / n), 2);
    EXPECT_NEAR(rig.power(bin), input, 2e-5 * input);
    rig.st.analyzer.antenna_select = 0;
    analysis_step(rig.st);  // the same input again: one more block of the tone
    EXPECT_LT(angle_diff(rig.bearing(bin), c.bearing), 0.05) << rig.bearing(bin);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoomTone,
                         ::testing::Values(ZoomToneCase{4, 6, 0, 30},     // at FC=: N/4, input amplitude
                                           ZoomToneCase{8, 6, 0, 250},
                                           ZoomToneCase{4, 6, 10, 120},   // six stages of droop
                                           ZoomToneCase{4, 6, -20, 300},
                                           ZoomToneCase{8, 6, 40, 10},    // far from the centre
                                           ZoomToneCase{4, 2.5, 10, 45},  // DECFIL=2.5: two stages
                                           ZoomToneCase{4, 2.5, -30, 200},
                                           ZoomToneCase{1, 6, 20, 160}));  // no decimation

TEST(FrontEnd, NoStagesPassesTheMixedProductItself) {
    // DECFIL=0, DEC=1: every output is -2 Re(s e^(+i 2 pi phase) e^(-i pi q / 2)).
    Rig rig([](Options& o) {
        o.decimation = 1;
        o.mix_freq = 300;
        o.front_end_on = 1;
        o.fir_length = 0;
    });
    EXPECT_EQ(rig.st.front_end.lp_stages, 0);
    for (float g : rig.st.corrections.e_gain) EXPECT_EQ(g, static_cast<float>(std::sqrt(0.5L)));  // no droop correction
    const double rate = rig.st.options.sample_rate;
    auto e = sine(15000, 700, rate), h = sine(9000, 1300, rate, 20);
    rig.feed(e, h);
    analysis_step(rig.st);
    // The mixer as the station forms it: the phase counted in double cycles, the
    // oscillator at that exact angle.
    double phase = 0;
    for (int32_t t = 0; t < rig.n(); ++t) {
        phase += rig.st.front_end.mixer_step;
        const int q = (t + 1) & 3;
        const long double angle = 2 * static_cast<long double>(kPi) * phase;
        const double sign = (q & 2) - 1;
        for (int ch = 0; ch < 2; ++ch) {
            const double s = std::nearbyint(ch == 0 ? e(t) : h(t));
            const double want = 2 * sign * s * ((q & 1) ? std::sin(angle) : std::cos(angle));
            ASSERT_NEAR(rig.st.front_end.decimated_ring[2 * t + ch], want, 0.01) << t << " " << ch;
        }
    }
}

TEST(FrontEnd, DecimationFourHopTwoCompletesABlockEverySecondCall) {
    Rig rig(zoom(10, 4, 1200, 6));
    const DecimatingFrontEnd& fe = rig.st.front_end;
    const double rate = rig.st.options.sample_rate;
    for (int call = 1; call <= 6; ++call) {
        rig.feed(sine(8000, 1200, rate), sine(8000, 1200, rate, 10));
        analysis_step(rig.st);
        EXPECT_EQ(fe.fe_write_pos, (call * 512) % 2048) << call;  // 256 output frames per call
        EXPECT_EQ(rig.st.analyzer.columns_finished, call / 2) << call;
        EXPECT_EQ(rig.st.analyzer.bins_painted, (call / 2) * rig.st.geometry.bins_shown) << call;
        if (call % 2 == 0) {
            EXPECT_EQ(fe.fe_block_start, fe.fe_write_pos) << call;  // exactly at the call's end
        }
        EXPECT_EQ(fe.fe_block_ready, 0);
        if (call == 2) {
            // The first block: its older half never written.
            for (int32_t i = 1024; i < 2048; ++i) ASSERT_EQ(fe.decimated_ring[i], 0.0f) << i;
            EXPECT_EQ(fe.fe_block_start, 1024);
        }
    }
}

TEST(FrontEnd, NoDecimationHopTwoPassesTwoBoundariesAndAnalysesTheSecond) {
    Rig rig([](Options& o) {
        o.decimation = 1;
        o.mix_freq = 500;
        o.front_end_on = 1;
    });
    EXPECT_EQ(rig.st.front_end.lp_coef, 0.5f);
    const double rate = rig.st.options.sample_rate;
    for (int call = 1; call <= 3; ++call) {
        rig.feed(sine(8000, 900, rate), sine(8000, 900, rate, 10));
        analysis_step(rig.st);
        EXPECT_EQ(rig.st.analyzer.columns_finished, call);
        EXPECT_EQ(rig.st.analyzer.bins_painted, call * rig.st.geometry.bins_shown);
        // Boundaries at 256 and 0 (512 = 0) were both passed; the block starts at the second.
        EXPECT_EQ(rig.st.front_end.fe_block_start, 0);
        EXPECT_EQ(rig.st.front_end.fe_boundary, 256);
    }
}

TEST(FrontEnd, CallWithoutAReadyBlockPaintsNothingAndCountsNothing) {
    Rig rig([](Options& o) {
        zoom(8, 4, 1000, 6)(o);
        o.average_count = 2;
    });
    rig.feed(sine(8000, 1000, rig.st.options.sample_rate), sine(8000, 1000, rig.st.options.sample_rate));
    analysis_step(rig.st);
    EXPECT_EQ(rig.st.analyzer.bins_painted, 0);
    EXPECT_EQ(rig.st.analyzer.columns_finished, 0);
    EXPECT_EQ(rig.st.analyzer.blocks_in_column, 0);
    EXPECT_EQ(rig.st.analyzer.weight_sum, 0.0f);
    for (float a : rig.st.analyzer.acc_power) EXPECT_EQ(a, 0.0f);
    // The second call completes the first block: counted, not yet painted (AV 2).
    rig.feed(sine(8000, 1000, rig.st.options.sample_rate), sine(8000, 1000, rig.st.options.sample_rate));
    analysis_step(rig.st);
    EXPECT_EQ(rig.st.analyzer.blocks_in_column, 1);
    EXPECT_EQ(rig.st.analyzer.weight_sum, 1.0f);
}

TEST(FrontEnd, AppliesTheBlankerToItsInput) {
    // Impulses at the marked frames: large (to be blanked), 0 (what blanking leaves).
    auto run = [](int16_t threshold, double impulse) {
        Rig rig([&](Options& o) {
            zoom(8, 2, 900, 6)(o);
            o.blanker_threshold = threshold;
        });
        const double rate = rig.st.options.sample_rate;
        auto e = sine(800, 900, rate);
        rig.feed([&](int64_t t) { return t % 13 == 4 ? -impulse : e(t); },
                 [&](int64_t t) { return t % 29 == 7 ? impulse : e(t); });
        analysis_step(rig.st);
        return std::vector<float>(rig.st.front_end.decimated_ring);
    };
    const std::vector<float> clean = run(32767, 0);
    EXPECT_EQ(run(1000, 25000), clean);
    EXPECT_NE(run(32767, 25000), clean);
}

TEST(FrontEnd, NegativeStageCountIsTreatedAsNoStages) {
    Rig rig([](Options& o) {
        zoom(8, 2, 900, 6)(o);
        o.fir_length = -4;  // DECFIL=-2, set past the option check
    }, false);
    EXPECT_EQ(rig.st.front_end.lp_stages, 0);
    EXPECT_GE(rig.st.front_end.cos_branch.size(), 2u);
    rig.feed(sine(800, 900, rig.st.options.sample_rate), sine(800, 900, rig.st.options.sample_rate));
    analysis_step(rig.st);
    EXPECT_NE(rig.st.front_end.decimated_ring[0], 0.0f);
}

}  // namespace
