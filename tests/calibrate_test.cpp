// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-calibrate's arithmetic on logs the station itself writes: a
// transmitter at a known bearing received through a phase offset and an
// amplitude ratio the model does not know, recovered, and the corrected log
// reading the bearing.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/main_flow.h"
#include "app/station.h"
#include "dsp/rx_calibration.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"
#include "tools/calibrate/calibration.h"

namespace {

// Must equal the SR= value that station_log passes. One bin is then 5513 / 1024, about 5.38 Hz.
constexpr int kRate = 5513;
constexpr double kPi = 3.14159265358979323846;

struct Wave {
    double bin;      // of N = 1024
    double bearing;  // [deg]
};

// A recording of the waves received by an antenna whose H leads by the phase
// model of `antenna` (PH=, PHG=, PHQ=) and whose loops read `ahe` times weaker
// than E: the station reads it true with those options. 30 dB per bin over
// independent noise.
void record(const std::string& path, const std::vector<Wave>& waves, const Options& antenna, double ahe) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    SF_BROADCAST_INFO b{};
    // The date and time fill their fields exactly, 10 and 8 characters, with no terminating zero.
    // libsndfile wants this chunk set before the first samples are written.
    std::memcpy(b.origination_date, "2026-12-24", 10);
    std::memcpy(b.origination_time, "21:00:00", 8);
    sf_command(f, SFC_SET_BROADCAST_INFO, &b, sizeof b);
    const int64_t frames = 20 * kRate;
    // The fixed seed makes the noise, and so the recording, the same on every run with the same
    // library.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 3);
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int64_t j = 0; j < frames; ++j) {
        double e = 0, h = 0;
        for (const Wave& w : waves) {
            const double ph = 2 * kPi * w.bin / 1024 * static_cast<double>(j);
            const float hz = static_cast<float>(w.bin / 1024 * kRate);
            // A bearing of 90 degrees gives no phase between the channels apart from the antenna
            // model's own. The model is evaluated at the audio frequency, before the 135500 Hz
            // offset is added.
            const double alpha = (w.bearing - 90) * kPi / 180 + phase_model(antenna, 3.14159265f, hz);
            e += 2000 * std::cos(ph);
            h += 2000 / ahe * std::cos(ph + alpha);
        }
        // E goes to the even samples and H to the odd ones, each with its own noise draw. Three
        // waves of 2000 add up to 6000 at most, far inside the 16-bit range.
        v[static_cast<size_t>(2 * j)] = static_cast<int16_t>(std::lround(e + noise(random)));
        v[static_cast<size_t>(2 * j + 1)] = static_cast<int16_t>(std::lround(h + noise(random)));
    }
    sf_writef_short(f, v.data(), frames);
    sf_close(f);
}

// The station's log of the recording with these options (the antenna model off).
std::vector<std::string> station_log(const std::string& dir, const std::string& options) {
    FakePlatform fake;
    Station st(fake);
    st.args.headless = true;
    st.args.inputs = {dir + "/rx.wav"};
    st.args.log_path = dir + "/log.csv";
    // A test calls this twice in the same directory, so the old log is removed to keep the first
    // run's lines out of the second result.
    std::remove(st.args.log_path.c_str());
    EXPECT_EQ(run_station(st, "SR=5513 UNCAL " + options), 0);
    std::ifstream in(st.args.log_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The frequency as it appears in the log: bin 200 is 1076.76 Hz of audio and is logged near
// 136576.76 Hz.
double bin_hz(double bin) { return bin / 1024 * kRate + 135500; }

// The median bearing of the lines of a frequency.
double logged_bearing(const std::vector<std::string>& lines, double hz) {
    std::vector<double> b;
    for (const std::string& line : lines) {
        std::string why;
        const auto r = parse_bearing_csv(line, why);
        // The 2 Hz window is narrower than the 5.38 Hz bin spacing, so neighbouring bins stay out.
        // Lines that do not parse as a bearing are skipped.
        if (r && std::fabs(r->freq_hz - hz) < 2) b.push_back(r->bearing_deg);
    }
    EXPECT_GT(b.size(), 100u) << hz;
    // The sort is on plain degrees and does not wrap at north, so the bearings used with this
    // helper should lie well away from 0.
    std::sort(b.begin(), b.end());
    // The count check above does not stop the function, so an empty list must be caught here
    // before it is indexed.
    return b.empty() ? -1 : b[b.size() / 2];
}

// The remainder lies between -180 and 180, so 359 and 1 degrees are 2 apart, not 358.
double angle_off(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

TEST(Calibrate, OneTransmitterGivesThePhaseOffsetAndTheAmplitudeRatio) {
    TempDir dir;
    Options antenna;  // the model's PHG= and PHQ=, PH= 20 deg more
    antenna.phase_const += 20;
    const Wave tx{200, 120};
    record(dir.file("rx.wav"), {tx}, antenna, 1.3);
    const std::vector<std::string> before = station_log(dir.path(), "");
    EXPECT_GT(angle_off(logged_bearing(before, bin_hz(tx.bin)), tx.bearing), 15);

    Calibration c;
    Options used;
    // One transmitter fixes only the constant phase term. The slope and curvature come back
    // exactly as they were in the options passed in, which is why they are compared for equality.
    ASSERT_EQ(calibrate(before, {{bin_hz(tx.bin), tx.bearing}}, used, 2, 20, c), "");
    EXPECT_NEAR(c.phase_const, 95, 1);
    EXPECT_EQ(c.phase_lin, -20);
    EXPECT_EQ(c.phase_quad, 15);
    EXPECT_NEAR(c.ahe_ratio, 1.3, 0.026);
    // The fit also offers the reciprocal ratio, here 1 / 1.3 = 0.769. The assertion guards the
    // dereference on the next line.
    ASSERT_TRUE(c.ahe_other.has_value());
    EXPECT_NEAR(*c.ahe_other, 1 / 1.3, 0.02);
    ASSERT_EQ(c.transmitters.size(), 1u);
    EXPECT_NEAR(c.transmitters[0].error_deg, 20, 1);
    EXPECT_NEAR(c.transmitters[0].error_after_deg, 0, 1e-3);
    EXPECT_LT(c.transmitters[0].clarity, 0.98);
    EXPECT_GT(c.transmitters[0].clarity_after, 0.999);

    // Closes the loop: the same recording is logged again with the fitted options, and the station
    // itself must now read the true bearing.
    const std::vector<std::string> after = station_log(dir.path(), calibration_options(c));
    EXPECT_LT(angle_off(logged_bearing(after, bin_hz(tx.bin)), tx.bearing), 0.5);
}

TEST(Calibrate, SeveralTransmittersGiveTheSlopeAndCurvature) {
    TempDir dir;
    Options antenna;
    antenna.phase_const = 60;
    antenna.phase_lin = -5;
    antenna.phase_quad = 9;
    // Three transmitters for three unknowns. They lie near 323, 1346 and 2315 Hz of audio, spread
    // over the band below half the sample rate so that constant, slope and curvature can be told
    // apart.
    const std::vector<Wave> txs = {{60, 45}, {250, 200}, {430, 340}};
    record(dir.file("rx.wav"), txs, antenna, 1);
    const std::vector<std::string> before = station_log(dir.path(), "");
    std::vector<KnownTransmitter> known;
    for (const Wave& w : txs) known.push_back({bin_hz(w.bin), w.bearing});
    Calibration c;
    // Starts from default options, not the antenna's values, so the fit has to find all three
    // phase terms itself.
    ASSERT_EQ(calibrate(before, known, Options{}, 2, 20, c), "");
    EXPECT_NEAR(c.phase_const, 60, 1);
    EXPECT_NEAR(c.phase_lin, -5, 1);
    EXPECT_NEAR(c.phase_quad, 9, 0.5);
    EXPECT_NEAR(c.ahe_ratio, 1, 0.02);
    for (const TransmitterFit& t : c.transmitters) EXPECT_LT(std::fabs(t.error_after_deg), 0.5);
    const std::vector<std::string> after = station_log(dir.path(), calibration_options(c));
    for (const Wave& w : txs) EXPECT_LT(angle_off(logged_bearing(after, bin_hz(w.bin)), w.bearing), 0.5) << w.bin;
}

TEST(Calibrate, KnownTransmittersAndTheirRefusals) {
    KnownTransmitter t;
    EXPECT_EQ(parse_known("137500:120.5", std::nullopt, t), "");
    EXPECT_EQ(t.freq_hz, 137500);
    EXPECT_EQ(t.bearing_deg, 120.5);
    // A place due east on the equator.
    EXPECT_EQ(parse_known("137500:0:10", std::make_pair(0.0, 0.0), t), "");
    EXPECT_NEAR(t.bearing_deg, 90, 1e-9);
    // No station position is given for any of these. Latitude 95 is still refused as a place, so
    // that check comes before the one for the missing position, which only the last row reaches.
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"137500", "is not FREQ:BEARING or FREQ:LAT:LON"},
        {"137500:x", "is not FREQ:BEARING or FREQ:LAT:LON"},
        {"0:120", "the frequency must be above 0 Hz"},
        {"137500:360", "the bearing must be 0 to below 360 degrees"},
        {"137500:95:10", "no place on the Earth"},
        {"137500:50:10", "names a place: give the station's --lat and --lon"},
    };
    for (const auto& b : bad) {
        const std::string why = parse_known(b.text, std::nullopt, t);
        EXPECT_NE(why.find(b.reason), std::string::npos) << b.text << ": " << why;
    }
    Calibration c;
    // The log holds nothing but its header line, so no line can match and the reason names the
    // frequency with two decimals.
    EXPECT_EQ(calibrate({"time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db"}, {{137500, 120}}, Options{}, 2,
                        20, c),
              "no log line within the width of 137500.00 Hz");
}

}  // namespace
