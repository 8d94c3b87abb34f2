// SPDX-License-Identifier: GPL-3.0-or-later
// The per-bin corrections: phase model, the receiver calibration file, the antenna
// resonance model and the zoom's droop compensation, against the formulas
// worked out independently in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace {

// Checks the gains that build_corrections leaves for each bin: a real factor for E and a complex
// one for H, which carries the whole phase difference between the two. A CalRig sets options and
// geometry and builds the corrections in its constructor; a test then compares bins with
// double-precision formulas through expect_bin or expect_interpolated. Tests with a calibration
// file create a CalFileDir first, because the rig reads the file while it is being constructed and
// finds it relative to the process's current directory. The CalLines tests at the end call the
// line parser, the reader and the path function directly.
constexpr double kPi = 3.14159265358979323846;
// The gain of either channel when nothing is corrected. The squares of the two neutral gains add
// up to 1, and expected amplitudes are factors on top of this value.
const double kHalfRoot = std::sqrt(0.5);

// A station whose corrections are built for bins 0 .. last of N = 256, with the
// options the test sets (neutral model by default).
struct CalRig {
    // Declared before st, which is constructed from it: members are initialised in the order of
    // declaration.
    FakePlatform fake;
    Station st{fake};

    // An empty function is allowed: CalRig rig({}) keeps the default options, under which the
    // calibration file is read. A last_bin of 128 is N / 2, the top of the spectrum.
    CalRig(const std::function<void(Options&)>& set, int16_t last_bin = 20) {
        Options& o = st.options;
        // These settings come before the test's own, so a test can switch a model back on. The
        // length should stay at 256, since freq() divides by that fixed number.
        o.fft_log2 = 8;
        o.antenna_model_on = 0;
        o.phase_const = o.phase_lin = o.phase_quad = 0;
        if (set) set(o);
        derive_geometry(o, st.geometry);
        // Written after derive_geometry, so that the test's range is the one build_corrections
        // receives. Both ends count: last_bin 20 gives 21 bins.
        st.geometry.bin_low = 0;
        st.geometry.bin_high = last_bin;
        st.geometry.bins_shown = static_cast<int16_t>(last_bin + 1);
        st.geometry.analysis_low = 0;
        st.geometry.analysis_high = last_bin;
        st.geometry.analysis_bins = st.geometry.bins_shown;
        // The front end has to be set up before the corrections are built, because
        // build_corrections takes its state as an input.
        if (o.front_end_on == 1) init_front_end(st.front_end, st.options, st.geometry);
        build_corrections(st.corrections, st.options, st.geometry, st.front_end, st.platform);
    }

    // The audio frequency of bin b without the front end.
    double freq(int32_t b) const { return static_cast<double>(b) / 256 * st.options.sample_rate_single; }
    // Joins the separately stored real and imaginary parts, so that amplitude and phase can be
    // checked in one comparison.
    std::complex<double> h(int32_t b) const { return {st.corrections.h_gain_re[b], st.corrections.h_gain_im[b]}; }
};

// Expected factors from amplitudes and phase.
void expect_bin(const CalRig& rig, int32_t b, double a_e, double a_h, double phase_rad, const std::string& what) {
    // Relative to the expected amplitude, so a gain of 0.1 and one of several hundred are held to
    // the same two parts per million. The expected amplitudes must be above zero, or no rounding
    // would be tolerated.
    const double tol = 2e-6;
    EXPECT_NEAR(rig.st.corrections.e_gain[b], kHalfRoot * a_e, tol * kHalfRoot * a_e) << what << " bin " << b;
    std::complex<double> want = kHalfRoot * a_h * std::polar(1.0, phase_rad);
    // The distance in the complex plane does not care about whole turns: an expected -270 degrees
    // matches a stored +90. Comparing angles would need unwrapping.
    EXPECT_NEAR(std::abs(rig.h(b) - want), 0, tol * kHalfRoot * a_h) << what << " bin " << b;
}

// The calibration file at ../fft/rxcal486.txt of the current directory.
class CalFileDir {
public:
    // A null content makes the directories but no file, which is the case of a missing
    // calibration. The working directory belongs to the whole process, so the object must exist
    // before the rig, and a later one takes over from it.
    explicit CalFileDir(const std::string* content) {
        std::filesystem::create_directories(dir_.path() / "fft");
        std::filesystem::create_directories(dir_.path() / "run");
        // Binary mode keeps the "\r\n" line ends as the test wrote them. The temporary stream
        // closes at the end of the statement, so the text is on disk before a station opens it.
        if (content) std::ofstream(dir_.path() / "fft" / "rxcal486.txt", std::ios::binary) << *content;
        std::filesystem::current_path(dir_.path() / "run");
    }

private:
    TempDir dir_;
};

// dB with the default sign and offset, floored at -20.
double db_amplitude(double level, double sign = 1, double offset = -32.5) {
    // The correction is the inverse of the measured level. With the defaults, -40 gives -40 + 32.5
    // = -7.5 dB and a factor of 10^(7.5 / 20) = 2.37, while -32.5 gives exactly 1. The floor at
    // -20 dB limits the factor to 10.
    double db = std::max(level * sign - offset, -20.0);
    return std::pow(10.0, -db / 20);
}

TEST(Calibration, NeutralModelGivesRootHalfEverywhere) {
    CalRig rig([](Options& o) { o.rxcal_on = 0; });
    ASSERT_EQ(rig.st.corrections.e_gain.size(), 21u);
    for (int32_t b = 0; b <= 20; ++b) {
        // Exact equality holds because a neutral model must leave the rounded constant untouched;
        // any detour through a logarithm or an angle could change the last bit.
        EXPECT_EQ(rig.st.corrections.e_gain[b], static_cast<float>(kHalfRoot));
        EXPECT_EQ(rig.st.corrections.h_gain_re[b], static_cast<float>(kHalfRoot));
        EXPECT_EQ(rig.st.corrections.h_gain_im[b], 0.0f);
    }
    EXPECT_TRUE(rig.fake.console.empty());
}

TEST(Calibration, PhaseModelAndAmplitudeRatio) {
    CalRig rig([](Options& o) {
        o.rxcal_on = 0;
        o.phase_const = 75;
        o.phase_lin = -20;
        o.phase_quad = 15;
        o.ahe_ratio = 2;
    }, 128);
    for (int32_t b : {0, 1, 50, 128}) {
        double d = rig.freq(b) / 1000;
        // The polynomial runs over kilohertz and yields degrees. At 0 Hz it is 75 degrees, at 1
        // kHz 15 - 20 + 75 = 70.
        double phase = (d * (d * 15 - 20) + 75) * kPi / 180;
        // ahe_ratio scales H alone, so E keeps the amplitude 1.
        expect_bin(rig, b, 1, 2, phase, "phase model");
        EXPECT_NEAR(phase_model(rig.st.options, rig.st.geometry.pi, static_cast<float>(rig.freq(b))), phase, 1e-6);
    }
}

TEST(Calibration, MissingFileIsReportedAndTheRestStillApplies) {
    CalFileDir dir(nullptr);
    CalRig rig([](Options& o) { o.ahe_ratio = 3; });
    EXPECT_EQ(rig.fake.console, std::vector<std::string>{"RX calibration data file not found"});
    // Failing to open the file switches the option itself off, so the station's state shows that
    // no calibration is in use. The amplitude ratio of 3 must survive that.
    EXPECT_EQ(rig.st.options.rxcal_on, 0);
    for (int32_t b : {0, 7, 20}) expect_bin(rig, b, 1, 3, 0, "no file");
}

TEST(Calibration, UncalUsesNeitherFileNorAntennaModel) {
    CalFileDir dir(nullptr);
    // UNCAL: no file opened, so no message.
    CalRig uncal([](Options& o) { o.rxcal_on = 0; o.antenna_model_on = 0; });
    EXPECT_TRUE(uncal.fake.console.empty());
    for (int32_t b : {0, 20}) expect_bin(uncal, b, 1, 1, 0, "UNCAL");
}

TEST(Calibration, FileWithoutUsableLinesIsReportedAndLeftOut) {
    const std::string text = "; receiver calibration\r\n\r\n   ; indented comment\r\n1000 2 3\r\n1e39 1 2 3 4\r\n";
    CalFileDir dir(&text);
    CalRig rig([](Options& o) { o.ahe_ratio = 3; });
    const std::string name = "RX calibration data file ../fft/rxcal486.txt";
    EXPECT_EQ(rig.fake.console, (std::vector<std::string>{
                                    name + " line 4: 3 numbers, a data line has 4 or 5",
                                    name + " line 5: a number beyond the range of single precision",
                                    name + ": no usable data line, not applied",
                                }));
    EXPECT_EQ(rig.st.options.rxcal_on, 0);
    for (int32_t b : {0, 5, 20}) expect_bin(rig, b, 1, 3, 0, "no usable line");
}

// The default sign and offsets; a line: freq, E level, E phase, H level, H phase.
struct Line {
    double f, el, ep, hl, hp;
};

// The interpolated expectation at f for lines in ascending order.
void expect_interpolated(const CalRig& rig, int32_t b, const std::vector<Line>& lines) {
    const double f = rig.freq(b);
    // Below the first line its values are held; there is no extrapolation at either end.
    Line v = lines.front();
    if (f >= lines.back().f) {
        v = lines.back();
    } else if (f >= lines.front().f) {
        for (size_t k = 0; k + 1 < lines.size(); ++k) {
            // Each interval includes its lower end and excludes its upper one, so a frequency
            // equal to a line's belongs to the interval that starts there.
            if (f < lines[k].f || f >= lines[k + 1].f) continue;
            const Line& p = lines[k];
            const Line& n = lines[k + 1];
            // Levels are interpolated in decibels and phases in plain degrees, without wrapping at
            // 360. Halfway between levels -40 and -30 the value is -35, which db_amplitude turns
            // into 10^(2.5 / 20) = 1.33; averaging the two amplitudes would give another result.
            double t = (f - p.f) / (n.f - p.f);
            v = {f, p.el + (n.el - p.el) * t, p.ep + (n.ep - p.ep) * t, p.hl + (n.hl - p.hl) * t,
                 p.hp + (n.hp - p.hp) * t};
        }
    }
    // 270 degrees is the default phase offset, subtracted from the E phase minus the H phase.
    expect_bin(rig, b, db_amplitude(v.el), db_amplitude(v.hl), (v.ep - v.hp - 270) * kPi / 180,
               "interpolated");
}

TEST(Calibration, LinesInterpolateInFrequencyAndHoldBeyondTheEnds) {
    // Bins are 21.6 Hz apart: bins 0..4 lie below the first line, 14..20 beyond the last.
    const std::vector<Line> lines = {{100, -40, 10, -35, 30}, {200, -30, 50, -38, 0}, {300, -36, 20, -30, 90}};
    // The 200 Hz line has four numbers, so its H phase counts as 0, as in the table above. The
    // text after the last line's semicolon is ignored.
    const std::string text =
        "; f  E dB  E deg  H dB  H deg\n100 -40 10 -35 30\n  200   -30 50 -38\n300 -36 20 -30 90 ; last\n";
    CalFileDir dir(&text);
    CalRig rig({});
    EXPECT_TRUE(rig.fake.console.empty());
    for (int32_t b = 0; b <= 20; ++b) expect_interpolated(rig, b, lines);
}

// A spreadsheet's column header or a line of words is no line of zeros: it is
// named, the numbers around it apply, and words alone leave the file out.
TEST(Calibration, LinesOfWordsAreNamedAndNotApplied) {
    const std::string name = "RX calibration data file ../fft/rxcal486.txt";
    {
        const std::string text = "freq E_dB E_deg H_dB H_deg\n100 -40 10 -35 30\nnot a number line\n300 -36 20 -30 90\n";
        CalFileDir dir(&text);
        CalRig rig({});
        EXPECT_EQ(rig.fake.console, (std::vector<std::string>{name + " line 1: a field that is not a number",
                                                              name + " line 3: a field that is not a number"}));
        // Two usable lines are left, so the calibration stays on and interpolates straight across
        // the rejected line between them.
        EXPECT_EQ(rig.st.options.rxcal_on, 1);
        for (int32_t b = 0; b <= 20; ++b) expect_interpolated(rig, b, {{100, -40, 10, -35, 30}, {300, -36, 20, -30, 90}});
    }
    {
        const std::string text = "freq E_dB E_deg H_dB H_deg\r\nnot a number line\r\n";
        CalFileDir dir(&text);
        CalRig rig([](Options& o) { o.ahe_ratio = 3; });
        EXPECT_EQ(rig.fake.console, (std::vector<std::string>{name + " line 1: a field that is not a number",
                                                              name + " line 2: a field that is not a number",
                                                              name + ": no usable data line, not applied"}));
        EXPECT_EQ(rig.st.options.rxcal_on, 0);
        for (int32_t b : {0, 5, 20}) expect_bin(rig, b, 1, 3, 0, "words only");
    }
}

TEST(Calibration, TabSeparatedFileReadsLikeSpaceSeparated) {
    const std::string spaces = "; f E H\r\n100 -40 10 -35 30\r\n300 -36 20 -30 90\r\n";
    const std::string tabs = "; f\tE\tH\r\n100\t-40\t10\t-35\t30\r\n\t300\t-36 \t20\t-30\t90\r\n";
    std::vector<float> by_spaces[3], by_tabs[3];
    for (int k = 0; k < 2; ++k) {
        CalFileDir dir(k == 0 ? &spaces : &tabs);
        CalRig rig({});
        // The gains are copied out because each rig and its file live for one pass of the loop.
        std::vector<float>* out = k == 0 ? by_spaces : by_tabs;
        out[0] = rig.st.corrections.e_gain;
        out[1] = rig.st.corrections.h_gain_re;
        out[2] = rig.st.corrections.h_gain_im;
        if (k == 0) {
            for (int32_t b = 0; b <= 20; ++b)
                expect_interpolated(rig, b, {{100, -40, 10, -35, 30}, {300, -36, 20, -30, 90}});
        }
    }
    // Bit-for-bit equality: the separators may not influence a single parsed value. The
    // space-separated run was already checked against the formula.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(by_tabs[k], by_spaces[k]);
}

TEST(Calibration, LevelsNeverExpressLessThanMinusTwentyDecibels) {
    struct Case {
        const char* line;
        int16_t db;   // RXCALDB=
        float sign;   // DBDATASIGN=
        float offset; // DBDATAOFFS=
        double a_e, a_h;
    } cases[] = {
        {"0 -60 0 -25 0", 1, 1, 0, 10, 10},                          // below the floor
        {"0 -15 0 15 0", 1, 1, 0, std::pow(10, 15 / 20.0), std::pow(10, -15 / 20.0)},
        {"0 15 0 -15 0", 1, -1, 0, std::pow(10, 15 / 20.0), std::pow(10, -15 / 20.0)},  // sign
        {"0 0 0 -1 0", 0, 1, 0, 10, 10},                             // linear: not positive
        {"0 0.5 0 2 0", 0, 1, 0, 2, 0.5},                            // linear amplitudes
        {"0 0.01 0 1 0", 0, 1, -10, 10, std::pow(10, -10 / 20.0)},   // linear with offset
    };
    // Each file has a single line at 0 Hz, so its values hold for every bin. In linear mode the
    // level is first turned into decibels: 0.01 is -40 dB, the offset of -10 makes it -30, and the
    // floor limits the factor to 10. An amplitude of 0 or below has no logarithm and ends at the
    // same floor.
    for (const Case& c : cases) {
        const std::string text = std::string(c.line) + "\n";
        CalFileDir dir(&text);
        CalRig rig([&](Options& o) {
            o.rxcal_db = c.db;
            o.rxcal_db_sign = c.sign;
            o.rxcal_db_offset = c.offset;
            o.rxcal_phase_offset = 0;
        });
        for (int32_t b : {0, 20}) expect_bin(rig, b, c.a_e, c.a_h, 0, c.line);
    }
}

TEST(Calibration, PhaseOffsetAndSign) {
    const std::string text = "0 -32.5 100 -32.5 40\n";
    CalFileDir dir(&text);
    CalRig rig([](Options& o) {
        o.rxcal_phase_offset = 15;
        o.rxcal_phase_sign = -1;
    });
    // The sign applies after the offset is taken off: -(100 - 40 - 15) = -45 degrees. Applied
    // before it, the result would be -75. Levels of -32.5 cancel the default offset and leave both
    // amplitudes at 1.
    for (int32_t b : {0, 20}) expect_bin(rig, b, 1, 1, -(100 - 40 - 15) * kPi / 180, "phase");
}

TEST(Calibration, OutOfOrderLineIsTakenAsItComes) {
    // 100, 300, then 200: above 300 the reader moves on to the 200 line and the end.
    const std::string text = "100 -40 0 -40 0\n300 -30 0 -30 0\n200 -20 0 -20 0\n";
    CalFileDir dir(&text);
    CalRig rig({});
    // The gains come from the last line in the file, not from the one with the highest frequency:
    // level -20 is 12.5 dB, a factor of 0.237.
    for (int32_t b = 14; b <= 20; ++b) expect_bin(rig, b, db_amplitude(-20), db_amplitude(-20), -270 * kPi / 180, "after");
    // Bin 9, near 194 Hz, still lies between the first two lines and does not see the third.
    expect_interpolated(rig, 9, {{100, -40, 0, -40, 0}, {300, -30, 0, -30, 0}});
}

TEST(Calibration, UncaaKeepsTheFileAndDropsTheAntennaModel) {
    const std::string text = "0 -32.5 0 -26.5 0\n";
    CalFileDir dir(&text);
    CalRig with_model([](Options& o) { o.antenna_model_on = 1; o.rxcal_phase_offset = 0; });
    CalRig uncaa([](Options& o) { o.antenna_model_on = 0; o.rxcal_phase_offset = 0; });
    for (int32_t b : {0, 20}) expect_bin(uncaa, b, 1, std::pow(10, -6 / 20.0), 0, "UNCAA");
    // The file has zero phases and the phase offset is 0, so an imaginary part can only come from
    // the antenna model.
    EXPECT_NE(with_model.st.corrections.h_gain_im[20], 0.0f);
}

TEST(Calibration, AntennaResonanceModel) {
    struct Case {
        float fh, qh, fe, qe;
    } cases[] = {{137200, 137200.0f / 1200, 137200, 0},  // defaults: E uncorrected
                 {136000, 50, 135600, 20},
                 {-136000, 50, -135600, 20},  // inverse amplitude slope
                 {0, 50, 0, 20}};             // both off
    for (const Case& c : cases) {
        CalRig rig([&](Options& o) {
            o.rxcal_on = 0;
            o.antenna_model_on = 1;
            o.ant_freq_h = c.fh;
            o.ant_q_h = c.qh;
            o.ant_freq_e = c.fe;
            o.ant_q_e = c.qe;
        });
        for (int32_t b : {0, 10, 20}) {
            // The radio frequency is a float (1/64 Hz steps at 137 kHz): the sharp
            // loop resonance would magnify a finer difference.
            const double radio = static_cast<float>(static_cast<float>(rig.freq(b)) + 135500.0f);
            double phase = 0, a_e = 1, a_h = 1;
            // A resonance frequency of 0 switches that antenna's part off, which also keeps the
            // division below defined.
            if (c.fh != 0) {
                // The detuning. With the defaults 2 q / f is 1/600 per Hz, so bin 0 at 135500 Hz
                // gives -1700 / 600 = -2.83, an H amplitude of 3.00 and a phase of +1.23 rad. A
                // negative frequency flips the sign of x as well as inverting the amplitude.
                double x = (radio - std::fabs(c.fh)) * 2 * c.qh / c.fh;
                phase -= std::atan(x);
                a_h = c.fh >= 0 ? std::sqrt(x * x + 1) : 1 / std::sqrt(x * x + 1);
            }
            if (c.fe != 0) {
                double x = (radio - std::fabs(c.fe)) * 2 * c.qe / c.fe;
                // E adds its angle where H subtracts it, because the phase describes E relative to
                // H. A quality of 0 makes x zero, hence amplitude 1 and no phase.
                phase += std::atan(x);
                a_e = c.fe >= 0 ? std::sqrt(x * x + 1) : 1 / std::sqrt(x * x + 1);
            }
            expect_bin(rig, b, a_e, a_h, phase, "antenna " + std::to_string(c.fh));
        }
        if (c.qe == 0) {
            for (float g : rig.st.corrections.e_gain) EXPECT_EQ(g, static_cast<float>(kHalfRoot));
        }
    }
}

TEST(Calibration, AntennaModelFunctionIsIdleWhenSwitchedOff) {
    Options o;
    o.antenna_model_on = 0;
    float a_e = 1, a_h = 2, phase = 0.5f;
    antenna_model(o, 1700, a_e, a_h, phase);
    EXPECT_EQ(a_e, 1.0f);
    EXPECT_EQ(a_h, 2.0f);
    EXPECT_EQ(phase, 0.5f);
    o.antenna_model_on = 1;
    // The three values are updated in place. By the formula of the resonance test, x = -500 / 600
    // here, which raises the phase by about 0.69 rad.
    antenna_model(o, 1200, a_e, a_h, phase);  // 136700 Hz: below the loop's resonance
    EXPECT_GT(phase, 0.5f);
    EXPECT_GT(a_h, 2.0f);
}

TEST(Calibration, ZoomDroopCompensationFollowsTheStagesResponse) {
    struct Case {
        double decfil;
        int stages;
    } cases[] = {{6, 6}, {2.5, 2}, {0, 0}};
    for (const Case& c : cases) {
        CalRig rig([&](Options& o) {
            o.rxcal_on = 0;
            o.decimation = 4;
            o.mix_freq = 1000;
            o.front_end_on = 1;
            // The option holds twice the filter figure, so 2.5 is stored as 5, for which two
            // stages are expected.
            o.fir_length = static_cast<int16_t>(std::nearbyint(2 * c.decfil));
        }, 128);
        // A one-pole stage y = (1 - c) y + c x with c = 1 / (2 DEC) passes
        // c / |1 - (1 - c) e^(-i w)| at w [rad per input frame] from the mixer;
        // the correction is its inverse to the power of the stages.
        auto inverse = [&](int32_t b) {
            // The droop is symmetrical about bin 64, where w is 0 and the factor 1. The
            // coefficient is 1 / (2 * 4), and with zero stages the power makes every factor 1.
            const double coef = 0.125, w = (b - 64) / (256.0 * 4) * 2 * kPi;
            const double stage = std::abs(1.0 - (1 - coef) * std::polar(1.0, -w)) / coef;
            return std::pow(stage, c.stages);
        };
        expect_bin(rig, 64, 1, 1, 0, "centre");
        // E and H pass through equal filters, so both get the same amplitude and no phase between
        // them.
        for (int32_t b : {0, 20, 100, 128}) expect_bin(rig, b, inverse(b), inverse(b), 0, "off centre");
        // At the band edges (w = pi / 8) that is (1 + 4 (1 - c) sin^2(w / 2) / c^2)^(M/2),
        // 9.53^(M/2), not the (1 + pi^2)^(M/2) of an analogue stage.
        const double s = std::sin(kPi / 16);
        const double edge = std::pow(1 + 4 * 0.875 * s * s / (0.125 * 0.125), c.stages / 2.0);
        expect_bin(rig, 0, edge, edge, 0, "lower edge");
    }
}

TEST(Calibration, ZoomBinFrequenciesIncludeTheMixer) {
    // With the front end, bin b sees sample_rate b / (N decimation) + mix_freq.
    CalRig rig([](Options& o) {
        o.rxcal_on = 0;
        o.decimation = 8;
        o.mix_freq = 1500;
        o.front_end_on = 1;
        o.fir_length = 0;
        o.phase_lin = 10;  // deg per kHz: the phase shows the frequency
    }, 128);
    for (int32_t b : {0, 64, 128}) {
        // Bin 0 lies at mix_freq itself: 1.5 kHz times 10 degrees per kHz gives 15 degrees.
        // CalRig::freq() does not apply here, as it knows neither mixer nor decimation.
        const double f = rig.st.options.sample_rate_single * b / (256.0 * 8) + 1500;
        expect_bin(rig, b, 1, 1, f / 1000 * 10 * kPi / 180, "zoom frequency");
    }
}

TEST(Calibration, UnusableLinesAreNamedAndTheOthersApply) {
    // The levels of the middle line would make every gain above it NaN.
    const std::vector<Line> lines = {{100, -40, 10, -35, 30}, {300, -36, 20, -30, 90}};
    const std::string text = "100 -40 10 -35 30\n200 -1e40 0 1e39 0\n250 7\n300 -36 20 -30 90\n";
    CalFileDir dir(&text);
    CalRig rig({});
    const std::string name = "RX calibration data file ../fft/rxcal486.txt";
    EXPECT_EQ(rig.fake.console, (std::vector<std::string>{
                                    name + " line 2: a number beyond the range of single precision",
                                    name + " line 3: 2 numbers, a data line has 4 or 5",
                                }));
    EXPECT_EQ(rig.st.options.rxcal_on, 1);
    for (int32_t b = 0; b <= 20; ++b) {
        // Checked first, so that a NaN stops the test at its bin instead of failing the comparison
        // at every later one.
        ASSERT_TRUE(std::isfinite(rig.st.corrections.e_gain[b]) && std::isfinite(rig.st.corrections.h_gain_re[b])) << b;
        expect_interpolated(rig, b, lines);
    }
}

// ---- The line reader ----

TEST(CalLines, ParseOneLine) {
    struct Case {
        const char* text;
        int count;
        CalLine values;
    } cases[] = {
        {"", 0, {}},
        {"     ", 0, {}},
        {"; comment 1 2 3 4", 0, {}},
        {"   ;1 2 3 4 5", 0, {}},
        {"1 2 3", 3, {1, 2, 3, 0, 0}},
        {"1 2 3 4", 4, {1, 2, 3, 4, 0}},
        {"1 2 3 4 5", 5, {1, 2, 3, 4, 5}},
        {"1 2 3 4 5 6 7", 5, {1, 2, 3, 4, 5}},
        {"  137000   -31.5  12.25 -30 200.5  ", 5, {137000, -31.5f, 12.25f, -30, 200.5f}},
        {"1 2 3 4 ; 5", 4, {1, 2, 3, 4, 0}},
        {"1 2 3;4 5", 4, {1, 2, 3, 5, 0}},  // ";" ends the line only where a number starts
        {"x 2 3 4", kCalNotANumber, {}},  // a field that is not a number spoils the line
        {"freq E_dB E_deg H_dB H_deg", kCalNotANumber, {}},
        {"1 2 3 four", kCalNotANumber, {}},
        {"1 2 - 4", kCalNotANumber, {}},
        {"1 2 . 4", kCalNotANumber, {}},
        {"-.5 +1 &H10 4dB", 4, {-0.5f, 1, 16, 4, 0}},  // a number's start is enough
        {"1\t2\t3\t4\t5", 5, {1, 2, 3, 4, 5}},
        {"\t 1 \t2\t\t3  4", 4, {1, 2, 3, 4, 0}},
        {"\t; tabbed comment", 0, {}},
        {"1 2 3e39 4 5", kCalBeyondRange, {}},
        {"1 -1e400 3 4", kCalBeyondRange, {}},
        {"1 2 3 4 5 1e39", 5, {1, 2, 3, 4, 5}},  // past the fifth number nothing is read
    };
    for (const Case& c : cases) {
        // Preset to 9 so that a field absent from the text has to be cleared by the parser: "1 2
        // 3" must leave both H values at 0, not at their old contents.
        CalLine line{9, 9, 9, 9, 9};
        EXPECT_EQ(parse_cal_line(c.text, line), c.count) << '"' << c.text << '"';
        // For blank, comment and rejected lines just the return value is fixed; what remains in
        // the line is left open.
        if (c.count <= 0) continue;
        EXPECT_EQ(line.freq, c.values.freq) << c.text;
        EXPECT_EQ(line.e_level, c.values.e_level) << c.text;
        EXPECT_EQ(line.e_phase, c.values.e_phase) << c.text;
        EXPECT_EQ(line.h_level, c.values.h_level) << c.text;
        EXPECT_EQ(line.h_phase, c.values.h_phase) << c.text;
    }
}

TEST(CalLines, ReaderSkipsToDataLinesAndReportsTheEnd) {
    CalFile file{"; head\r\n1 2 3\r\n\r\n10 1 2 3 4\r\n20 5 6 7\r\n;tail\r\n1 2"};
    CalLine line;
    // One call passes the comment, the three-number line and the blank line before it stops at the
    // first data line. The file object keeps the position for the next call.
    EXPECT_EQ(read_cal_line(file, line), 5);
    EXPECT_EQ(line.freq, 10.0f);
    EXPECT_EQ(line.h_phase, 4.0f);
    EXPECT_EQ(read_cal_line(file, line), 4);
    EXPECT_EQ(line.freq, 20.0f);
    EXPECT_EQ(line.h_level, 7.0f);
    // The four-number line must overwrite the 4 left by the previous read.
    EXPECT_EQ(line.h_phase, 0.0f);
    // A result below 4 tells the caller that no data line is left; the trailing "1 2" is not
    // delivered as one.
    EXPECT_LT(read_cal_line(file, line), 4);
    EXPECT_LT(read_cal_line(file, line), 4);  // stays at the end
    CalFile empty;
    EXPECT_EQ(read_cal_line(empty, line), 0);
}

TEST(CalLines, PathIsOpenedWithForwardSlashes) {
    CalRig rig([](Options& o) { o.rxcal_on = 0; });
    // The path is relative, which is why CalFileDir makes a "run" directory beside "fft" and
    // enters it.
    EXPECT_EQ(rxcal_file_path(rig.st.options), "../fft/rxcal486.txt");
}

}  // namespace
