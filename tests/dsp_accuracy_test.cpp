// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis's float arithmetic held to its bounds against an extended-
// precision reference of the same analysis (long double window, transform,
// corrections, averaging and zoom front end): the spectra of every column, the
// levels and bearings the bearing log takes, the screen, and the exports and
// read-outs computed back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "files/text_export.h"
#include "support/reference_transform.h"
#include "support/scenario.h"
#include "support/temp_dir.h"

namespace {

using reference::cext;
using reference::ext;

// Two carriers 60 dB and more above the noise, of different bearings, and a
// third one on a bin's edge; frame t of the whole run.
struct Signal {
    double rate_share;  // frequency as a share of the sample rate
    double amplitude;   // [16-bit units]
    double lead_deg;    // H ahead of E
};
const Signal kSignals[] = {{0.0731, 9000, 40}, {0.1517, 3000, 200}, {0.2203, 1200, 310}};

std::vector<int16_t> recording(int64_t frames, double noise, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0, noise);
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(2 * frames));
    for (int64_t t = 0; t < frames; ++t) {
        double e = n(gen), h = n(gen);
        for (const Signal& s : kSignals) {
            const double a = 2 * reference::kPi * s.rate_share * static_cast<double>(t);
            e += s.amplitude * std::cos(a);
            h += s.amplitude * std::cos(a + s.lead_deg * reference::kPi / 180);
        }
        out.push_back(static_cast<int16_t>(std::clamp(std::lround(e), -32768L, 32767L)));
        out.push_back(static_cast<int16_t>(std::clamp(std::lround(h), -32768L, 32767L)));
    }
    return out;
}

// The zoom in extended precision: mixer, the M one-pole stages of both
// branches, decimation and the quarter-rate shift, as the station defines it.
struct ReferenceZoom {
    ext phase = 0;
    std::vector<ext> cb, sb;  // [2 (M + 1)]
    int decim = 0, quad = 0;

    // The decimated frames (interleaved E, H) of n input frames of x.
    std::vector<ext> run(const Station& st, const int16_t* x, int32_t n) {
        const DecimatingFrontEnd& fe = st.front_end;
        const int32_t m = fe.lp_stages;
        cb.resize(static_cast<size_t>(2 * (m + 1)));
        sb.resize(cb.size());
        const ext step = static_cast<ext>(0.25L / st.options.decimation) +
                         static_cast<ext>(st.options.mix_freq) / static_cast<ext>(st.options.sample_rate);
        const ext coef = 1 / (2 * static_cast<ext>(st.options.decimation));
        std::vector<ext> out;
        for (int32_t c = 0; c < n; ++c) {
            phase += step;
            const ext a = 2 * reference::kPi * phase;
            for (int ch = 0; ch < 2; ++ch) {
                cb[ch] = x[2 * c + ch] * std::cos(a);
                sb[ch] = x[2 * c + ch] * std::sin(a);
            }
            for (int32_t k = 1; k <= m; ++k)
                for (int ch = 0; ch < 2; ++ch) {
                    const size_t at = static_cast<size_t>(2 * k + ch);
                    cb[at] = cb[at] * (1 - coef) + cb[at - 2] * coef;
                    sb[at] = sb[at] * (1 - coef) + sb[at - 2] * coef;
                }
            if (++decim < st.options.decimation) continue;
            decim = 0;
            quad = (quad + 1) & 3;
            const int sign = (quad & 2) - 1;
            for (int ch = 0; ch < 2; ++ch)
                out.push_back(((quad & 1) ? sb : cb)[static_cast<size_t>(2 * m + ch)] * 2 * sign);
        }
        return out;
    }
};

// One finished column of the reference.
struct RefColumn {
    std::vector<float> power, re, im;
};

// The reference of one block of N frames (interleaved E, H), AV = 1: the
// station's sin^2 window (its second half read backwards),
// transform, corrections, power and cross spectrum of every displayed bin.
RefColumn reference_block(const Station& st, const std::vector<ext>& frames) {
    const int32_t n = st.geometry.fft_size;
    const ext scale = static_cast<ext>(st.fft.window_scale);
    std::vector<ext> e(static_cast<size_t>(n)), h(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; ++j) {
        // The block's second half of frames mirrors the first half's weights.
        const ext s = std::sin(reference::kPi * (j < n / 2 ? j : n - 1 - j) / n);
        const ext w = 2 * s * s * scale;
        e[static_cast<size_t>(j)] = frames[static_cast<size_t>(2 * j)] * w;
        h[static_cast<size_t>(j)] = frames[static_cast<size_t>(2 * j + 1)] * w;
    }
    const reference::Spectra sp = reference::spectra(e, h);
    RefColumn col;
    for (int32_t r = 0; r < st.geometry.bins_shown; ++r) {
        const size_t b = static_cast<size_t>(st.geometry.bin_low + r), row = static_cast<size_t>(r);
        const cext ec = sp.e[b] * static_cast<ext>(st.corrections.e_gain[row]);
        const cext hc = sp.h[b] * cext(st.corrections.h_gain_re[row], st.corrections.h_gain_im[row]);
        const cext cross = ec * std::conj(hc);
        col.power.push_back(static_cast<float>(std::norm(ec) + std::norm(hc)));
        col.re.push_back(static_cast<float>(cross.real()));
        col.im.push_back(static_cast<float>(cross.imag()));
    }
    return col;
}

Column view(const RefColumn& c, const Station& st, int64_t index) {
    Column v;
    v.index = index;
    v.power = c.power;
    v.direction_re = c.re;
    v.direction_im = c.im;
    // The analysed bins are the displayed ones here (no log, no network).
    v.first_bin = st.geometry.analysis_low;
    v.band_power = c.power;
    v.band_direction_re = c.re;
    v.band_direction_im = c.im;
    v.clock_time = st.platform.clock_seconds();
    v.time_utc_ms = st.platform.clock_utc_ms();
    return v;
}

// The station under test (its own analysis) and its twin painted with the
// reference columns, block by block from the same samples.
struct Pair {
    Scenario ours, theirs;
    ReferenceZoom zoom;
    double worst_power = 0, worst_cross = 0;  // over the columns, relative to each column's peak power
    int64_t columns = 0;
    std::vector<RefColumn> kept;  // the reference columns, when asked to keep them

    explicit Pair(const std::string& options) : ours(options), theirs(options) {}

    // Every block of the samples through both; the spectra compared at each column.
    void run(const std::vector<int16_t>& samples, bool keep = false) {
        Station& st = ours.st;
        const int32_t n = st.geometry.fft_size;
        const bool zoomed = st.options.front_end_on == 1;
        const int32_t hop = zoomed ? n : n / st.options.overlap;
        // The decimated ring starts as a block of zeros: the first blocks hold some.
        std::vector<ext> decimated(static_cast<size_t>(2 * n), 0);
        for (int64_t start = 0; 2 * (start + n) <= static_cast<int64_t>(samples.size()); start += hop) {
            for (int32_t i = 0; i < 2 * n; ++i)
                st.ring.samples[static_cast<size_t>((st.sched.block_pos + i) & st.ring.ring_mask)] =
                    samples[static_cast<size_t>(2 * start + i)];
            const int64_t before = st.analyzer.columns_finished;
            analysis_step(st);
            advance_block(st.sched, st.ring, st.geometry.block_len);
            std::vector<ext> block;
            if (zoomed) {
                const std::vector<ext> out = zoom.run(st, samples.data() + 2 * start, n);
                decimated.insert(decimated.end(), out.begin(), out.end());
                if (st.analyzer.columns_finished == before) continue;
                block.assign(decimated.end() - 2 * n, decimated.end());
            } else {
                block.assign(samples.begin() + 2 * start, samples.begin() + 2 * (start + n));
            }
            ASSERT_EQ(st.analyzer.columns_finished, before + 1);
            const RefColumn ref = reference_block(st, block);
            compare(ref);
            hand_over_column(theirs.st, view(ref, theirs.st, st.analyzer.columns_finished));
            if (keep) kept.push_back(ref);
        }
    }

    void compare(const RefColumn& ref) {
        const Station& st = ours.st;
        const float peak = *std::max_element(ref.power.begin(), ref.power.end());
        for (size_t r = 0; r < ref.power.size(); ++r) {
            worst_power = std::max(worst_power, std::fabs(st.analyzer.last_power[r] - static_cast<double>(ref.power[r])) / peak);
            worst_cross = std::max(worst_cross, std::fabs(st.analyzer.last_cross_re[r] - static_cast<double>(ref.re[r])) / peak);
            worst_cross = std::max(worst_cross, std::fabs(st.analyzer.last_cross_im[r] - static_cast<double>(ref.im[r])) / peak);
        }
        ++columns;
    }
};

struct SpectrumCase {
    const char* name;
    const char* options;
    int64_t frames;
};

void PrintTo(const SpectrumCase& c, std::ostream* os) { *os << c.name; }

class SpectraAgainstReference : public ::testing::TestWithParam<SpectrumCase> {};

// Power and cross spectrum of every bin of every column within 1e-5 of the
// column's peak power, with the station's corrections (antenna model, phase
// model) in place.
TEST_P(SpectraAgainstReference, EveryBinWithinTheBoundOfThePeakPower) {
    const SpectrumCase c = GetParam();
    TempDir dir;
    Pair p(c.options);
    ASSERT_TRUE(p.ours.started() && p.theirs.started());
    p.ours.st.options.average_count = 1;
    p.run(recording(c.frames, 30, 5));
    EXPECT_GT(p.columns, 3);
    EXPECT_LE(p.worst_power, 1e-5) << c.name;
    EXPECT_LE(p.worst_cross, 1e-5) << c.name;
    // A real fault (a lost factor, a wrong sign, a stale block) is far above rounding.
    EXPECT_GT(p.worst_power, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpectraAgainstReference,
    ::testing::Values(SpectrumCase{"Defaults", "SERVER=1 SR=5513", 16 * 1024},
                      SpectrumCase{"Uncalibrated", "SERVER=1 SR=5513 UNCAL PH=0 PHG=0 PHQ=0 LM=8", 8 * 256},
                      SpectrumCase{"Long", "SERVER=1 SR=48000 LM=13 IN=8", 6 * 8192},
                      SpectrumCase{"Short", "SERVER=1 SR=5513 LM=3", 64},
                      SpectrumCase{"Zoom", "SERVER=1 SR=192000 DEC=32 FC=29000 LM=10", 40 * 32 * 1024}),
    [](const ::testing::TestParamInfo<SpectrumCase>& info) { return std::string(info.param.name); });

// The lines of the one export file whose name starts with prefix; the file is
// removed, so that the twin's export of the same second is a new one.
std::string take_export(const std::string& prefix) {
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::current_path())) {
        if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(e.path());
        return text;
    }
    return "";
}

// The same painting of both stations: at most 1 pixel in 10,000 differs, by
// one step of one colour component; the signals the bearing log takes read
// their levels within 0.01 dB and their bearings within 0.01 deg; the
// read-out and both exports print the same digits.
TEST(AnalysisAgainstReference, ScreenLogExportsAndReadOuts) {
    TempDir dir;
    Pair p("SERVER=1 SR=5513 IN=2 DBMIN=-80 DBMAX=0");
    ASSERT_TRUE(p.ours.started() && p.theirs.started());
    Station& st = p.ours.st;
    const int32_t n = st.geometry.fft_size;
    p.run(recording(300 * n, 3, 9), true);
    ASSERT_GT(st.waterfall.column_x, 200) << "too few columns painted";

    // The screen, byte for byte.
    const FakePlatform& a = p.ours.fake;
    const FakePlatform& b = p.theirs.fake;
    ASSERT_EQ(a.pitch * a.height, b.pitch * b.height);
    int64_t pixels = 0, differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const uint8_t* pa = a.video + y * a.pitch + 3 * x;
            const uint8_t* pb = b.video + y * b.pitch + 3 * x;
            int steps = 0, components = 0;
            for (int k = 0; k < 3; ++k) {
                steps += std::abs(pa[k] - pb[k]);
                components += pa[k] != pb[k];
            }
            ++pixels;
            if (components == 0) continue;
            ++differing;
            EXPECT_EQ(steps, 1) << "pixel " << x << "," << y;
        }
    EXPECT_LE(differing * 10000, pixels) << differing << " of " << pixels << " pixels differ";

    // The signals of the last column: both analyses find the same ones.
    std::vector<BearingRecord> mine, want;
    const RefColumn& last = p.kept.back();
    Column column = column_of(st.analyzer, st.geometry);
    // Each from the same finder state: the noise floor it tracks starts from its column.
    SignalFinder finder_mine = st.finder, finder_want = st.finder;
    find_signals(finder_mine, column, st.options, st.geometry, mine);
    find_signals(finder_want, view(last, st, column.index), st.options, st.geometry, want);
    ASSERT_EQ(mine.size(), want.size());
    ASSERT_GE(mine.size(), std::size(kSignals));
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_NEAR(mine[i].level_db, want[i].level_db, 0.01) << i;
        EXPECT_NEAR(mine[i].freq_hz, want[i].freq_hz, 1e-3) << i;
        if (mine[i].snr_db < 60) continue;
        // The bearing before its rounding to the log's tenth of a degree.
        const long bin = std::lround((mine[i].freq_hz - bin_frequency(st.options, st.geometry, 0.0)) /
                                     st.geometry.bin_width);
        const size_t r = static_cast<size_t>(std::clamp<long>(bin - st.geometry.bin_low, 0, last.power.size() - 1));
        const double ours = std::atan2(st.analyzer.last_cross_im[r], st.analyzer.last_cross_re[r]) * 180 / reference::kPi;
        const double theirs = std::atan2(last.im[r], last.re[r]) * 180 / reference::kPi;
        EXPECT_LE(std::fabs(std::remainder(ours - theirs, 360.0)), 0.01) << i;
    }

    // Read-outs and exports on each carrier's row and between them.
    for (int32_t row : {20, 76, 120, 167, 243, 300}) {
        for (Scenario* s : {&p.ours, &p.theirs}) {
            s->fake.pointer = {st.waterfall.column_x - 40, st.waterfall.strip_bottom - row, 0};
            update_readout(s->st.display, true, s->st.run.freeze != 0);
        }
        EXPECT_EQ(p.ours.st.readout.readout_text, p.theirs.st.readout.readout_text) << "row " << row;
        take_spectrum_export(p.ours.st);
        const std::string spectrum = take_export(p.ours.st.options.spectrum_prefix);
        take_spectrum_export(p.theirs.st);
        EXPECT_FALSE(spectrum.empty());
        EXPECT_EQ(spectrum, take_export(p.theirs.st.options.spectrum_prefix)) << "row " << row;
        take_log_export(p.ours.st);
        const std::string log = take_export(p.ours.st.options.log_prefix);
        take_log_export(p.theirs.st);
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(log, take_export(p.theirs.st.options.log_prefix)) << "row " << row;
    }
}

}  // namespace
