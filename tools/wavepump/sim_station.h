// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated LF station: deterministic E and H signals of carriers, a keyed
// beacon, a drifting carrier, sferics and a noise floor, as signed 16-bit stereo.
//
// The scene is laid out for moravine at SR=5513 with the default FFT length
// (N = 1024, bin width 5513 / 1024 = 5.3838 Hz, band 0..2756.5 Hz audio, shown as
// 135500..138256.5 Hz). Every steady carrier sits exactly on a bin centre, so a
// read-out of its bin shows its level without scalloping loss.
//
// The signals are synthesised backwards through the station's default correction
// model (phase model and loop-resonance model at their defaults, no calibration
// file): the H channel is written as the wave's H divided by the correction that
// moravine applies, so that after correction |E| = |H| for every wave and the
// cross spectrum E x conj(H) has the angle bearing - 90 deg. The same waves read
// with other PH=/ANTFH=/... options, or with UNCAL, show other bearings.
//
// Levels are as the read-out shows them with both antennas selected: a wave of
// amplitude A (corrected, in each channel) reads 20 log10(A / 32768) dB, so a
// full-scale sine present in E and H alike reads 0 dB.
//
//   signal      displayed Hz     audio Hz    bin   level    bearing
//   carrier 1   135823.0         323.0        60   -37 dB    45 NE
//   carrier 2   136307.6         807.6       150   -43 dB   120 SE
//   carrier 3   136846.0        1346.0       250   -49 dB   200 S
//   carrier 4   137222.8        1722.8       320   -40 dB   285 W
//   carrier 5   137815.0        2315.0       430   -52 dB   340 N
//   beacon      137545.9        2045.9       380   -46 dB   250 W   Morse "VVV DE MRV", 0.2 s dots
//   drift       136500..136560  1000..1060    --   -50 dB    20 N   triangle, 240 s period
//   sferics     bursts centred on 1400 Hz audio (136900 Hz), 160 S, about one a second
//   noise       independent in E and H: about -95 dB per bin mid-band, -88 dB at
//               the lowest bins (where the loop correction lifts H), no direction
//
// The carriers, beacon, drift and noise together stay below a sample magnitude
// of 1600 in either channel, while every sferic peaks well above 6000 in both:
// NB=2000 (kSimBlankerLevel) blanks the sferics and leaves every other signal
// untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One signal of the scene as the read-out shows it (SR=5513, N=1024).
struct SimSignal {
    const char* name;
    double audio_hz;       // [Hz] frequency; for the drift the lower end
    double audio_hz_high;  // [Hz] the drift's upper end; = audio_hz otherwise
    int bin;               // N=1024 bin at 5513 Hz; -1 when not on one bin
    float level_db;        // [dB re full scale] both antennas selected
    float bearing_deg;     // [deg] clockwise from north
};

inline constexpr double kSimBaseHz = 135500;    // [Hz] moravine's default FB=
inline constexpr int kSimRate = 5513;           // [frames/s] the rate the scene is laid out for
inline constexpr int kSimFftSize = 1024;        // the FFT length of the bin placement
inline constexpr int kSimBlankerLevel = 2000;   // NB= value that blanks the sferics only
inline constexpr float kSimSfericBearing = 160; // [deg] the default null direction
inline constexpr double kSimSfericRate = 1.0;   // [1/s] mean sferic rate
inline constexpr double kSimSfericHz = 1400;    // [Hz] centre of the sferics' spectrum
inline constexpr double kSimDotSeconds = 0.2;   // [s] beacon Morse dot
inline constexpr const char* kSimBeaconText = "VVV DE MRV";
inline constexpr double kSimDriftPeriod = 240;  // [s] drift triangle period (low -> high -> low)
inline constexpr float kSimNoiseRms = 7;        // [sample units] per channel

// The steady carriers, then the beacon, then the drift.
const std::vector<SimSignal>& sim_scene();

// Which parts of the scene are generated (bits); tests take them apart.
enum SimPart : unsigned {
    kSimCarriers = 1,
    kSimBeacon = 2,
    kSimDrift = 4,
    kSimSferics = 8,
    kSimNoise = 16,
    kSimAll = 31,
};

// A steady carrier of a scene file, as the station receives it.
struct SimCarrier {
    std::string name;
    double audio_hz = 0;      // [Hz] displayed frequency minus the base
    double level_db = 0;      // [dB re full scale] both antennas selected
    double bearing_deg = 0;   // [deg] clockwise from north, as it arrives
    double distance_km = -1;  // from the station; -1 for a fixed bearing
};

// What a scene file makes of the station: its carriers and noise, nothing else.
struct SimSetup {
    double base_hz = kSimBaseHz;     // [Hz] moravine's FB= for this scene
    double noise_rms = kSimNoiseRms; // [sample units] per channel
    std::vector<SimCarrier> carriers;
};

// Noise RMS per channel whose mean power in a bin at N = kSimFftSize reads noise_db.
double sim_noise_rms(double noise_db);

class SimStation {
public:
    SimStation(int rate, uint32_t seed);
    SimStation(int rate, uint32_t seed, unsigned parts);
    // The carriers and noise of a scene instead of the built-in scene.
    SimStation(int rate, uint32_t seed, const SimSetup& setup);
    // Appends the next frames: interleaved E, H samples, 2 x frames values. The
    // stream does not depend on how it is cut into calls.
    void generate(int16_t* interleaved, int frames);

    // Frame index of every sferic that has started so far (for tests).
    const std::vector<int64_t>& sferic_starts() const { return sferic_log_; }
    // Beacon key envelope 0..1 at a frame.
    double beacon_envelope(int64_t frame) const;
    // Drift frequency [Hz] at a frame.
    double drift_hz(int64_t frame) const;

private:
    struct Pcg32 {
        uint64_t state = 0, inc = 1;
        void seed(uint64_t init_state, uint64_t stream);
        uint32_t next();
        double uniform();  // [0, 1)
        void advance(uint64_t steps);  // as many next() at once
    };
    struct Wave {  // a steady carrier with its raw channel amplitudes and H phase lead
        double hz;
        int bin;
        double e_amp, h_amp;  // [sample units]
        double e_phase;       // [rad] at frame 0
        double h_lead;        // [rad] H phase minus E phase
        // The recurrence: z = e^(i E phase) now, turned by r each frame;
        // E = e_amp Re z, H = Re(hc z).
        double z_re = 1, z_im = 0, r_re = 1, r_im = 0, hc_re = 0, hc_im = 0;
    };
    struct Sferic {
        int64_t start;     // frame of template sample 0
        double amp;        // peak scale
        double cos_part, sin_part;
    };

    // From the noise stream, two independent normal deviates (Box-Muller).
    void gauss_pair(double& first, double& second);
    void schedule_sferics(int64_t until);
    void add_sferics(double* e, double* h, int64_t first, int frames);

    Wave make_wave(double hz, double level_db, double bearing_deg, Pcg32& phase_rng) const;
    void anchor_wave(Wave& w, int64_t n) const;  // z exactly at frame n
    void anchor_drift(int64_t n);                // the drift's recurrence exactly at frame n
    int64_t next_anchor(int64_t n) const;        // the first frame after n where the phasors are set anew
    void add_steady(double* e, double* h, int64_t first, int frames);
    // Carriers, beacon, drift and noise of frames first.. into e and h, from
    // this state on.
    void fill(double* e, double* h, int64_t first, int frames);

    int rate_;
    uint32_t seed_;
    unsigned parts_;
    double base_hz_ = kSimBaseHz;
    double noise_rms_ = kSimNoiseRms;
    int64_t frame_ = 0;  // frames generated so far

    std::vector<Wave> carriers_;
    Wave beacon_{};
    double drift_amp_ = 0;        // [sample units] wave amplitude A of the drift
    double drift_bearing_ = 0;    // [rad] bearing - 90 deg
    double drift_phase_ = 0;      // [rad] E phase at frame 0
    int64_t drift_period_ = 0;    // [frames] of the triangle; even
    // The drift's recurrence: z = e^(i E phase), turned by r, which turns by q
    // (the frequency moves by the same step every frame between the ends); the
    // correction is taken anew at every anchor.
    double dz_re_ = 1, dz_im_ = 0, dr_re_ = 1, dr_im_ = 0, dq_re_ = 1, dq_im_ = 0;
    double d_ea_ = 0, d_hc_re_ = 0, d_hc_im_ = 0;
    std::vector<double> e_, h_;   // one call's channels before rounding
    std::vector<int> key_;        // beacon key per dot of one message period (1 = down)

    Pcg32 noise_rng_, sferic_rng_;

    // Sferic templates for a unit burst: E and H for the cosine and sine phase.
    std::vector<double> sf_e_cos_, sf_e_sin_, sf_h_cos_, sf_h_sin_;
    std::vector<Sferic> sferics_;   // scheduled, not yet finished
    int64_t next_sferic_ = 0;       // start frame of the next sferic to schedule
    std::vector<int64_t> sferic_log_;
};

// The H/E correction moravine applies by default at audio frequency f [Hz]:
// amplitude factors of E and H and the H phase [rad], from the station's phase
// and antenna models with default options.
struct SimCorrection {
    double a_e, a_h, phase;
};
SimCorrection sim_default_correction(double f);
// The same with FB= base_hz, which places the loops' resonance in the band.
SimCorrection sim_correction(double f, double base_hz);
