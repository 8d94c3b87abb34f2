// SPDX-License-Identifier: GPL-3.0-or-later
// moravine-calibrate's arithmetic: from a bearing log and the true bearings of
// known transmitters, the phase model (PH=, and PHG=, PHQ= from several
// frequencies) and the amplitude ratio AHE= that make the logged bearings true.
//
// The bearing of a bin is 90 deg plus the angle of E x conj(H) after the
// correction; a phase model that is off by d(f) turns every bearing at f by
// ROT x d(f), so the logged bearing errors give d(f) at each known frequency.
// The amplitude ratio does not turn a bearing; it shows in the clarity (the
// colour's saturation): a wave from one direction has |E| = |H| after a right
// correction, and with |H| = k |E| its clarity is COL x 2k / (1 + k^2) < 1.
// That clarity is the same for k and 1 / k; the correction takes the branch
// of loops that read weaker than the E antenna (k < 1, AHE= to be raised) and
// names the other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/options.h"

struct KnownTransmitter {
    double freq_hz = 0;      // [Hz] displayed frequency (with FB=)
    double bearing_deg = 0;  // [deg] true bearing from the station
};

// One transmitter as the log shows it, before and after the correction.
struct TransmitterFit {
    KnownTransmitter known;
    size_t lines = 0;             // log lines of it used
    double error_deg = 0;         // [deg] mean logged bearing minus the true one, before
    double spread_deg = 0;        // [deg] the lines' scatter about that mean (circular standard deviation)
    double error_after_deg = 0;   // [deg] what the corrected phase model leaves
    double clarity = 0;           // median clarity, before
    double clarity_after = 0;     // the clarity the corrected AHE= gives a clean wave
};

struct Calibration {
    float phase_const = 0, phase_lin = 0, phase_quad = 0;  // PH=, PHG=, PHQ= to use
    float ahe_ratio = 1;                                   // AHE= to use
    std::optional<float> ahe_other;  // the other AHE= the clarity allows (none when it is 1)
    bool ahe_measured = false;       // false: the clarity was saturated (COL= above 1) or absent
    std::vector<TransmitterFit> transmitters;
};

// The known transmitter of --known FREQ:BEARING (station_at ignored) or
// FREQ:LAT:LON (the bearing from station_at); "" or the reason it is not one.
std::string parse_known(const std::string& text, const std::optional<std::pair<double, double>>& station_at,
                        KnownTransmitter& out);

// Works out the calibration from the log lines (CSV as the bearing log writes
// them; the header and malformed lines are skipped) of the known transmitters:
// the lines within width_hz of each known frequency and at least min_snr_db
// above their floor. `used` holds the options the log was made with. "" or
// the reason it cannot be done (a transmitter without lines, ...).
std::string calibrate(const std::vector<std::string>& log_lines, const std::vector<KnownTransmitter>& known,
                      const Options& used, double width_hz, double min_snr_db, Calibration& out);

// "PH=95.00 PHG=-20.00 PHQ=15.00 AHE=1.300": the options to give moravine.
std::string calibration_options(const Calibration& c);
