// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated station: determinism, and that every signal of the scene reads
// at its documented bin, level and bearing through the station's analysis.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "tools/wavepump/sim_station.h"

namespace {

constexpr int kN = kSimFftSize;

std::vector<int16_t> generate(unsigned parts, int frames, uint32_t seed = 1) {
    SimStation sim(kSimRate, seed, parts);
    std::vector<int16_t> out(2 * static_cast<size_t>(frames));
    sim.generate(out.data(), frames);
    return out;
}

// One block through the analysis as the station does it at SR=5513, N=1024, with
// the default corrections: window, spectra of E and H at every bin, the
// corrections, power and cross spectrum. Written from the analysis's definition,
// independently of the generator.
struct BinReading {
    double level_db;    // 10 log10 P, both antennas
    double bearing;     // [deg] 0..360
    double cross_ratio; // |E x conj(H)| / P
    std::complex<double> cross;
    double power;
};

class ReferenceAnalysis {
public:
    ReferenceAnalysis() : window_(kN), twiddle_(kN) {
        const double scale = 2.0 / (kN * 128.0) / 256.0;
        for (int f = 0; f < kN; ++f) {
            int j = f < kN / 2 ? f : kN - 1 - f;
            double v = std::sin(M_PI * j / kN);
            window_[f] = v * v * scale;
        }
        for (int k = 0; k < kN; ++k) twiddle_[k] = std::polar(1.0, 2 * M_PI * k / kN);
        for (int b = 0; b <= kN / 2; ++b) {
            SimCorrection c = sim_default_correction(static_cast<double>(b) * kSimRate / kN);
            e_gain_.push_back(std::sqrt(0.5) * c.a_e);
            h_gain_.push_back(std::sqrt(0.5) * c.a_h * std::polar(1.0, c.phase));
        }
    }

    // The block of N frames starting at frame `first` of the stream; samples of a
    // larger magnitude than blanker become 0.
    std::vector<BinReading> block(const std::vector<int16_t>& s, size_t first, int bin_lo, int bin_hi,
                                  int blanker = 32767) const {
        std::vector<double> e(kN), h(kN);
        for (int f = 0; f < kN; ++f) {
            int16_t ev = s[2 * (first + f)], hv = s[2 * (first + f) + 1];
            if (std::abs(ev) > blanker) ev = 0;
            if (std::abs(hv) > blanker) hv = 0;
            e[f] = ev * window_[f];
            h[f] = hv * window_[f];
        }
        std::vector<BinReading> out;
        for (int b = bin_lo; b <= bin_hi; ++b) {
            std::complex<double> es = 0, hs = 0;
            for (int n = 0; n < kN; ++n) {
                const std::complex<double>& w = twiddle_[(static_cast<size_t>(n) * b) % kN];
                es += e[n] * w;
                hs += h[n] * w;
            }
            std::complex<double> ec = 2.0 * es * e_gain_[b], hc = 2.0 * hs * h_gain_[b];
            double p = std::norm(ec) + std::norm(hc);
            std::complex<double> cross = ec * std::conj(hc);
            double bearing = 90.0 + std::atan2(cross.imag(), cross.real()) * 180.0 / M_PI;
            if (bearing < 0) bearing += 360;
            if (bearing >= 360) bearing -= 360;
            out.push_back({10 * std::log10(p), bearing, std::abs(cross) / p, cross, p});
        }
        return out;
    }

private:
    std::vector<double> window_;
    std::vector<std::complex<double>> twiddle_;
    std::vector<double> e_gain_;
    std::vector<std::complex<double>> h_gain_;
};

double angle_diff(double a, double b) {
    double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
    return std::fabs(d);
}

}  // namespace

TEST(SimStation, SameSeedGivesTheSameStreamHoweverItIsCut) {
    const int frames = 3 * kSimRate;  // several sferics, beacon edges, drift steps
    std::vector<int16_t> whole = generate(kSimAll, frames, 7);
    for (int chunk : {1, 7, 512, 1000, 4099}) {
        SimStation sim(kSimRate, 7);
        std::vector<int16_t> cut(whole.size());
        for (int at = 0; at < frames; at += chunk)
            sim.generate(cut.data() + 2 * at, std::min(chunk, frames - at));
        EXPECT_EQ(cut, whole) << "chunks of " << chunk;
    }
    EXPECT_NE(generate(kSimAll, frames, 8), whole);
}

// A long call is made in parts side by side; the frames are those of short calls,
// across the drift's turn at its upper end (120 s) too.
TEST(SimStation, LongCallsInPartsGiveTheSameStream) {
    const int rate = 2000;
    const int frames = 150 * rate;
    SimStation whole_sim(rate, 3);
    std::vector<int16_t> whole(2 * static_cast<size_t>(frames));
    whole_sim.generate(whole.data(), 777);  // then from a frame between anchors
    whole_sim.generate(whole.data() + 2 * 777, frames - 777);
    SimStation cut_sim(rate, 3);
    std::vector<int16_t> cut(whole.size());
    for (int at = 0; at < frames; at += 4099) cut_sim.generate(cut.data() + 2 * at, std::min(4099, frames - at));
    EXPECT_EQ(cut, whole);
    EXPECT_EQ(cut_sim.sferic_starts(), whole_sim.sferic_starts());
    // And they go on alike.
    std::vector<int16_t> a(2000), b(2000);
    whole_sim.generate(a.data(), 1000);
    cut_sim.generate(b.data(), 1000);
    EXPECT_EQ(a, b);
}

TEST(SimStation, SteadySignalsReadAtTheirBinLevelAndBearing) {
    ReferenceAnalysis ref;
    const std::vector<SimSignal>& scene = sim_scene();
    // Carriers alone; blocks early and late in a long run (the phase is counted
    // from the frame number, so the bins stay exact).
    const int frames = 200 * kSimRate + kN;
    std::vector<int16_t> s = generate(kSimCarriers, frames);
    for (size_t first : {size_t{0}, size_t{12345}, size_t{200} * kSimRate}) {
        std::vector<BinReading> r = ref.block(s, first, 0, kN / 2);
        for (const SimSignal& sig : scene) {
            if (std::strncmp(sig.name, "carrier", 7) != 0) continue;
            const BinReading& at = r[static_cast<size_t>(sig.bin)];
            EXPECT_NEAR(at.level_db, sig.level_db, 0.05) << sig.name << " at " << first;
            EXPECT_LT(angle_diff(at.bearing, sig.bearing_deg), 0.2) << sig.name << " at " << first;
            EXPECT_NEAR(at.cross_ratio, 0.5, 0.01) << sig.name;  // |E| = |H|: full saturation
        }
        // Nothing but the carriers and their window neighbours (the window's slight
        // asymmetry leaves about -60 dB two bins out).
        for (int b = 0; b <= kN / 2; ++b) {
            bool near = false;
            for (const SimSignal& sig : scene)
                if (sig.bin >= 0 && std::abs(b - sig.bin) <= 2) near = true;
            if (!near) {
                EXPECT_LT(r[static_cast<size_t>(b)].level_db, -100) << "bin " << b;
            }
        }
    }
}

TEST(SimStation, BeaconKeysItsTextAtItsBinLevelAndBearing) {
    const SimSignal& beacon = sim_scene()[5];
    ASSERT_STREQ(beacon.name, "beacon");
    SimStation probe(kSimRate, 1, kSimBeacon);
    const int dot = static_cast<int>(kSimDotSeconds * kSimRate);
    std::vector<int16_t> s = generate(kSimBeacon, 120 * dot);

    // Key state per dot from the signal itself (RMS of E over the dot's middle).
    std::string keys;
    for (int d = 0; d < 120; ++d) {
        double sum = 0;
        for (int f = d * dot + dot / 4; f < d * dot + 3 * dot / 4; ++f) sum += double(s[2 * f]) * s[2 * f];
        keys += std::sqrt(sum / (dot / 2)) > 100 ? '1' : '0';
    }
    // Decode: runs of 1 are dots (1) or dashes (3); runs of 0: 1, 3 (letter), 7 (word).
    std::string text, letter;
    size_t i = 0;
    auto flush = [&] {
        static const std::pair<const char*, char> table[] = {
            {"...-", 'V'}, {"-..", 'D'}, {".", 'E'}, {"--", 'M'}, {".-.", 'R'}};
        for (auto& [code, c] : table)
            if (letter == code) text += c;
        if (!letter.empty() && text.empty()) text += '?';
        letter.clear();
    };
    while (i < keys.size()) {
        size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        size_t run = j - i;
        if (keys[i] == '1') letter += run >= 3 ? '-' : '.';
        else if (run >= 3) {
            flush();
            if (run >= 7 && !text.empty() && text.back() != ' ') text += ' ';
        }
        i = j;
    }
    flush();
    EXPECT_EQ(text.substr(0, std::strlen(kSimBeaconText)), kSimBeaconText) << keys;

    // During the first dash of the first V (dots 6..8) a whole block is key-down.
    ReferenceAnalysis ref;
    std::vector<int16_t> s2 = generate(kSimBeacon, 12 * dot);
    size_t first = static_cast<size_t>(6 * dot + (3 * dot - kN) / 2);
    BinReading r = ref.block(s2, first, beacon.bin, beacon.bin)[0];
    EXPECT_NEAR(r.level_db, beacon.level_db, 0.1);
    EXPECT_LT(angle_diff(r.bearing, beacon.bearing_deg), 0.5);
    EXPECT_DOUBLE_EQ(probe.beacon_envelope(7 * dot), 1.0);
    EXPECT_DOUBLE_EQ(probe.beacon_envelope(3 * dot + dot / 2), 0.0);
}

TEST(SimStation, DriftMovesBetweenItsEndsWithItsBearing) {
    const SimSignal& drift = sim_scene()[6];
    ASSERT_STREQ(drift.name, "drift");
    ReferenceAnalysis ref;
    SimStation probe(kSimRate, 1, kSimDrift);
    const double bw = double(kSimRate) / kN;
    const int lo = static_cast<int>(drift.audio_hz / bw) - 3, hi = static_cast<int>(drift.audio_hz_high / bw) + 3;
    std::vector<int16_t> s = generate(kSimDrift, static_cast<int>(kSimDriftPeriod * kSimRate) + kN);
    struct Case { double t; double hz; };
    const Case cases[] = {{0, drift.audio_hz}, {kSimDriftPeriod / 4, (drift.audio_hz + drift.audio_hz_high) / 2},
                          {kSimDriftPeriod / 2, drift.audio_hz_high}, {kSimDriftPeriod * 3 / 4, (drift.audio_hz + drift.audio_hz_high) / 2}};
    for (const Case& c : cases) {
        size_t first = static_cast<size_t>(c.t * kSimRate);
        EXPECT_NEAR(probe.drift_hz(static_cast<int64_t>(first) + kN / 2), c.hz, 0.2);
        std::vector<BinReading> r = ref.block(s, first, lo, hi);
        size_t peak = 0;
        for (size_t k = 1; k < r.size(); ++k)
            if (r[k].power > r[peak].power) peak = k;
        EXPECT_NEAR((lo + static_cast<double>(peak)) * bw, c.hz, bw) << "t " << c.t;
        // Between two bins the window loses up to 1.42 dB.
        EXPECT_LE(r[peak].level_db, drift.level_db + 0.1);
        EXPECT_GE(r[peak].level_db, drift.level_db - 1.6);
        EXPECT_LT(angle_diff(r[peak].bearing, drift.bearing_deg), 1.0) << "t " << c.t;
    }
}

TEST(SimStation, NoiseFloorHasItsLevelAndNoDirection) {
    ReferenceAnalysis ref;
    const int blocks = 60;
    std::vector<int16_t> s = generate(kSimNoise, blocks * kN);
    std::vector<double> power(kN / 2 + 1, 0);
    std::vector<std::complex<double>> cross(kN / 2 + 1, 0);
    for (int k = 0; k < blocks; ++k) {
        std::vector<BinReading> r = ref.block(s, static_cast<size_t>(k) * kN, 0, kN / 2);
        for (size_t b = 0; b < r.size(); ++b) {
            power[b] += r[b].power;
            cross[b] += r[b].cross;
        }
    }
    // Near the loop resonance (correction about 1) the floor is near -95.5 dB.
    double mid = 0;
    for (int b = 300; b < 340; ++b) mid += power[b] / blocks;
    EXPECT_NEAR(10 * std::log10(mid / 40), -95.5, 1.0);
    // Independent channels: the averaged cross spectrum is small against the power.
    for (int b = 5; b < kN / 2 - 5; b += 25)
        EXPECT_LT(std::abs(cross[b]) / power[b], 0.2) << "bin " << b;
}

TEST(SimStation, OnlySfericsReachTheBlankerLevel) {
    const int frames = 120 * kSimRate;
    std::vector<int16_t> quiet = generate(kSimAll & ~kSimSferics, frames);
    int peak = 0;
    for (int16_t v : quiet) peak = std::max(peak, std::abs(int(v)));
    EXPECT_LT(peak, 1600);

    SimStation sim(kSimRate, 1, kSimAll);
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    sim.generate(s.data(), frames);
    ASSERT_GT(sim.sferic_starts().size(), 80u);  // about one a second
    ASSERT_LT(sim.sferic_starts().size(), 170u);
    for (int64_t start : sim.sferic_starts()) {
        if (start + 128 > frames) continue;
        int e = 0, h = 0;
        for (int64_t f = start; f < start + 128; ++f) {
            e = std::max(e, std::abs(int(s[2 * f])));
            h = std::max(h, std::abs(int(s[2 * f + 1])));
        }
        EXPECT_GT(e, 3 * kSimBlankerLevel) << "sferic at " << start;
        EXPECT_GT(h, 2 * kSimBlankerLevel) << "sferic at " << start;
    }
}

TEST(SimStation, SfericsComeFromTheNullDirectionAndTheBlankerRemovesThem) {
    ReferenceAnalysis ref;
    SimStation sim(kSimRate, 3, kSimAll);
    const int frames = 40 * kSimRate;
    std::vector<int16_t> s(2 * static_cast<size_t>(frames));
    sim.generate(s.data(), frames);
    std::vector<int16_t> alone = generate(kSimSferics, frames, 3);

    // Blocks centred on a sferic; bins away from every other signal.
    const int bins[] = {200, 230, 270, 290, 350, 400};
    double raw = 0, blanked = 0, quiet = 0;
    double carrier_power[5] = {0, 0, 0, 0, 0};
    int count = 0;
    for (int64_t start : sim.sferic_starts()) {
        int64_t first = start + 64 - kN / 2;
        if (first < 0 || first + kN > frames) continue;
        std::vector<BinReading> a = ref.block(alone, static_cast<size_t>(first), 0, kN / 2);
        std::vector<BinReading> r = ref.block(s, static_cast<size_t>(first), 0, kN / 2);
        std::vector<BinReading> b = ref.block(s, static_cast<size_t>(first), 0, kN / 2, kSimBlankerLevel);
        for (int bin : bins) {
            EXPECT_LT(angle_diff(a[bin].bearing, kSimSfericBearing), 1.0) << "bin " << bin;
            EXPECT_NEAR(a[bin].cross_ratio, 0.5, 0.02) << "bin " << bin;
            raw += r[bin].power;
            blanked += b[bin].power;
        }
        for (int k = 0; k < 5; ++k) carrier_power[k] += b[static_cast<size_t>(sim_scene()[k].bin)].power;
        ++count;
    }
    ASSERT_GT(count, 20);
    // The carriers keep their level under the blanker, on average over the very
    // blocks it works on (what it leaves of a burst, and of the carriers' own
    // samples it zeroes, adds a little to single blocks).
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(10 * std::log10(carrier_power[k] / count), sim_scene()[k].level_db, 0.75) << sim_scene()[k].name;
    // Blocks without any sferic give the floor at those bins.
    std::vector<int16_t> noise = generate(kSimNoise, 40 * kN, 9);
    for (int k = 0; k < 40; ++k) {
        std::vector<BinReading> r = ref.block(noise, static_cast<size_t>(k) * kN, 0, kN / 2);
        for (int bin : bins) quiet += r[bin].power;
    }
    double raw_db = 10 * std::log10(raw / count / 6), blanked_db = 10 * std::log10(blanked / count / 6);
    double floor_db = 10 * std::log10(quiet / 40 / 6);
    EXPECT_GT(raw_db, floor_db + 30) << "sferics stand out";
    EXPECT_LT(blanked_db, raw_db - 20) << "the blanker takes them out";
}

// ---- Through the station's own analysis ----

namespace {

// A file-fed station as moravine SERVER=1 SR=5513 starts it (no calibration file
// beside the run directory), fed with the stream as the capture file brings it;
// after every block the handed-over column is kept for the rows asked.
struct StationRun {
    struct Column {
        int64_t end_frame;  // frames stored when the block completed
        std::vector<float> power, re, im;  // [rows.size()]
    };

    TempDir top;
    FakePlatform fake;
    Station st{fake};
    std::vector<int> rows;
    std::vector<Column> columns;

    StationRun(const std::string& tail, std::vector<int> bins) : rows(std::move(bins)) {
        std::filesystem::create_directory(top.file("run"));
        std::filesystem::current_path(top.file("run"));
        parse_options(tail, st.options);
        EXPECT_EQ(check_options(st.options), "");
        startup(st);
        start_blocks(st.sched, st.ring, st.options, st.geometry);
    }

    // The stream frame by frame through the capture path: every completed block
    // (two per FFT length, as the default IN=2 has them) is analysed and the
    // scheduler moves on.
    void feed(const std::vector<int16_t>& s) {
        const int64_t frames = static_cast<int64_t>(s.size() / 2);
        for (int64_t f = 0; f < frames; ++f) {
            if (!store_file_frame(st.ring, st.sched, s[static_cast<size_t>(2 * f)], s[static_cast<size_t>(2 * f + 1)])) continue;
            analysis_step(st);
            Column c{f + 1, {}, {}, {}};
            for (int b : rows) {
                size_t r = static_cast<size_t>(b - st.geometry.bin_low);
                c.power.push_back(st.analyzer.last_power[r]);
                c.re.push_back(st.analyzer.last_cross_re[r]);
                c.im.push_back(st.analyzer.last_cross_im[r]);
            }
            columns.push_back(std::move(c));
            advance_block(st.sched, st.ring, st.geometry.block_len);
        }
    }

    static double db(float p) { return 10 * std::log10(static_cast<double>(p)); }
    double bearing(const Column& c, size_t i) const {
        double t = std::atan2(st.options.rotation * c.im[i], c.re[i]) * 180 / M_PI;
        return std::fmod(90 + t + 720, 360);
    }
};

std::vector<int> scene_bins() {
    std::vector<int> bins;
    for (const SimSignal& s : sim_scene())
        if (s.bin >= 0) bins.push_back(s.bin);
    return bins;
}

}  // namespace

TEST(SimStationThroughAnalysis, EverySteadySignalReadsItsLevelAndBearing) {
    StationRun run("SERVER=1 SR=5513", scene_bins());
    ASSERT_EQ(run.st.geometry.bin_low, 0);
    ASSERT_EQ(run.st.geometry.bin_high, 512);
    ASSERT_EQ(run.st.options.rxcal_on, 0) << "no calibration file beside the run directory";
    run.feed(generate(kSimCarriers | kSimDrift, 30 * kSimRate));
    ASSERT_GT(run.columns.size(), 300u);
    for (const StationRun::Column& c : run.columns) {
        for (size_t i = 0; i < 5; ++i) {
            const SimSignal& s = sim_scene()[i];
            EXPECT_NEAR(StationRun::db(c.power[i]), s.level_db, 0.05) << s.name << " at frame " << c.end_frame;
            EXPECT_LT(angle_diff(run.bearing(c, i), s.bearing_deg), 1.0) << s.name << " at frame " << c.end_frame;
        }
    }
    // With the noise floor the weakest carrier wanders by about a degree from
    // block to block; on average it stays where it is.
    StationRun noisy("SERVER=1 SR=5513", scene_bins());
    noisy.feed(generate(kSimCarriers | kSimDrift | kSimNoise, 30 * kSimRate));
    for (size_t i = 0; i < 5; ++i) {
        const SimSignal& s = sim_scene()[i];
        double p = 0, re = 0, im = 0, worst = 0;
        for (const StationRun::Column& c : noisy.columns) {
            p += c.power[i];
            re += c.re[i];
            im += c.im[i];
            worst = std::max(worst, angle_diff(noisy.bearing(c, i), s.bearing_deg));
        }
        double mean = std::fmod(90 + std::atan2(im, re) * 180 / M_PI + 720, 360);
        EXPECT_NEAR(10 * std::log10(p / noisy.columns.size()), s.level_db, 0.2) << s.name;
        EXPECT_LT(angle_diff(mean, s.bearing_deg), 0.3) << s.name;
        EXPECT_LT(worst, 2.0) << s.name;
    }
    // The beacon during the dash of its first V (dots 6..8): one block fully keyed.
    StationRun beacon("SERVER=1 SR=5513", scene_bins());
    beacon.feed(generate(kSimBeacon | kSimNoise, 12 * static_cast<int>(kSimDotSeconds * kSimRate)));
    double best = -200, at = 0;
    for (const StationRun::Column& c : beacon.columns) {
        if (StationRun::db(c.power[5]) > best) {
            best = StationRun::db(c.power[5]);
            at = beacon.bearing(c, 5);
        }
    }
    EXPECT_NEAR(best, sim_scene()[5].level_db, 0.3);
    EXPECT_LT(angle_diff(at, sim_scene()[5].bearing_deg), 1.0);
}

TEST(SimStationThroughAnalysis, SfericsComeFrom160AndTheNullAndTheBlankerTakeThemOut) {
    const std::vector<int> bins = {200, 230, 260, 290, 330, 360};
    const int frames = 60 * kSimRate;
    SimStation probe(kSimRate, 5, kSimSferics);
    std::vector<int16_t> alone(2 * static_cast<size_t>(frames));
    probe.generate(alone.data(), frames);
    std::vector<int16_t> all = generate(kSimAll, frames, 5);

    StationRun plain("SERVER=1 SR=5513", bins);
    plain.feed(alone);
    StationRun nulled("SERVER=1 SR=5513", bins);
    nulled.st.options.null_on = 1;
    nulled.feed(alone);
    StationRun raw("SERVER=1 SR=5513", bins);
    raw.feed(all);
    StationRun blanked("SERVER=1 SR=5513 NB=2000", bins);
    ASSERT_EQ(blanked.st.options.blanker_threshold, kSimBlankerLevel);
    blanked.feed(all);

    // Blocks whose middle holds a sferic's peak.
    double p_plain = 0, p_null = 0, p_raw = 0, p_blank = 0;
    int count = 0;
    for (size_t k = 0; k < plain.columns.size(); ++k) {
        int64_t mid = plain.columns[k].end_frame - kN / 2;
        bool hit = false;
        for (int64_t s0 : probe.sferic_starts())
            if (std::llabs(s0 + 64 - mid) < 128) hit = true;
        if (!hit) continue;
        for (size_t i = 0; i < bins.size(); ++i) {
            EXPECT_LT(angle_diff(plain.bearing(plain.columns[k], i), kSimSfericBearing), 1.0) << "bin " << bins[i];
            p_plain += plain.columns[k].power[i];
            p_null += nulled.columns[k].power[i];
            p_raw += raw.columns[k].power[i];
            p_blank += blanked.columns[k].power[i];
        }
        ++count;
    }
    ASSERT_GT(count, 15);
    EXPECT_LT(StationRun::db(p_null), StationRun::db(p_plain) - 30) << "the null at 160 deg cancels them";
    EXPECT_LT(StationRun::db(p_blank), StationRun::db(p_raw) - 20) << "NB=2000 blanks them";
}

// A scene's carriers, on a bin centre or between bins, near the loops' resonance
// and far from it, read at the peak bin their bearing and |E| = |H|, and the bin
// centre one its level; for the built-in base and another.
TEST(SimStationThroughAnalysis, SceneCarriersReadTheirBearingAtTheirPeakBin) {
    const double bw = static_cast<double>(kSimRate) / kN;
    for (double base : {kSimBaseHz, 135000.0}) {
        SimSetup setup;
        setup.base_hz = base;
        setup.noise_rms = 0;
        setup.carriers = {{"on a bin", 100 * bw, -40, 33, -1},
                          {"between bins", 200.4 * bw, -45, 250.5, -1},
                          {"at the resonance", 137200 - kSimBaseHz, -50, 301.25, 123},
                          {"just below half way", 412.49 * bw, -35, 0.5, -1}};
        const std::vector<int> peaks = {100, 200, 316, 412};
        SimStation sim(kSimRate, 4, setup);
        std::vector<int16_t> s(2 * static_cast<size_t>(10 * kSimRate));
        sim.generate(s.data(), 10 * kSimRate);
        char fb[64];
        std::snprintf(fb, sizeof fb, "SERVER=1 SR=5513 FB=%.0f", base);
        StationRun run(fb, peaks);
        run.feed(s);
        ASSERT_GT(run.columns.size(), 90u);
        for (const StationRun::Column& c : run.columns) {
            for (size_t i = 0; i < peaks.size(); ++i) {
                const SimCarrier& k = setup.carriers[i];
                EXPECT_LT(angle_diff(run.bearing(c, i), k.bearing_deg), 0.1) << k.name << " base " << base;
                const double cross = std::hypot(c.re[i], c.im[i]) / c.power[i];
                EXPECT_NEAR(cross, 0.5, 0.002) << k.name << " base " << base;  // |E| = |H|
                // Between bins the window's scalloping takes up to 1.42 dB.
                EXPECT_LE(StationRun::db(c.power[i]), k.level_db + 0.05) << k.name;
                EXPECT_GE(StationRun::db(c.power[i]), k.level_db - 1.45) << k.name;
            }
            EXPECT_NEAR(StationRun::db(c.power[0]), setup.carriers[0].level_db, 0.05);
        }
    }
}

// A scene's noise_db is the mean power of a noise bin at N = 1024 away from the
// lowest bins; no carriers, nothing else.
TEST(SimStation, SceneNoiseHasTheLevelItsSceneGives) {
    ReferenceAnalysis ref;
    for (double db : {-100.0, -80.0}) {
        SimSetup setup;
        setup.noise_rms = sim_noise_rms(db);
        SimStation sim(kSimRate, 2, setup);
        const int blocks = 60;
        std::vector<int16_t> s(2 * static_cast<size_t>(blocks * kN));
        sim.generate(s.data(), blocks * kN);
        double mid = 0;
        for (int k = 0; k < blocks; ++k) {
            std::vector<BinReading> r = ref.block(s, static_cast<size_t>(k) * kN, 300, 339);
            for (const BinReading& b : r) mid += b.power;
        }
        EXPECT_NEAR(10 * std::log10(mid / blocks / 40), db, 0.3);
    }
    EXPECT_NEAR(sim_noise_rms(-95.7297), kSimNoiseRms, 0.01);  // the built-in floor
}
