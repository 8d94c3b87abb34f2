// SPDX-License-Identifier: GPL-3.0-or-later
// The signals of a finished column as records: every local maximum of the
// power that stands out of the noise floor around it (dsp/noise_floor.h), with
// its interpolated frequency, level, bearing and clarity, over the band the
// bearings come from. The bearing log writes these records; any other
// consumer of bearings takes the same ones.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "base/bearing.h"
#include "base/column.h"
#include "dsp/noise_floor.h"

struct Geometry;
struct Options;

// Offset [bins, -0.5..0.5] of a tone from the peak bin, and the power response of
// the window there (1 at the bin centre), from the peak's amplitude and the
// larger neighbour's; neighbour_side is -1 (below) or +1 (above).
struct PeakFit {
    double offset = 0;
    double response = 1;
};
PeakFit fit_peak(double peak_power, double neighbour_power, int neighbour_side);

struct Peak {
    size_t row = 0;  // row of the column (0 = bin_low)
    PeakFit fit;
};

struct SignalFinder {
    // [dB] a fixed least margin over the bin's noise floor; NaN = the threshold
    // of the floor's false-alarm rate.
    float min_snr_db = std::numeric_limits<float>::quiet_NaN();
    float min_clarity = 0;       // signals of less clarity are left out
    NoiseFloor floor;            // over the column's analysed bins
    std::vector<Peak> peaks;     // the column's local maxima above the threshold
    // [analysed bins] columns since a signal was found at the bin or beside it;
    // such a bin keeps its signal through a burst
    std::vector<int32_t> since_signal;
    // [dB, analysed bins] with the zoom: how far images from outside the band
    // are suppressed at each bin; empty without it
    std::vector<float> image_suppression_db;
};

// The bearing [deg, 0..<360, to 0.1] and clarity (0..1) of one bin of power P
// and cross spectrum (re, im): the hue and saturation of its colour.
struct BinDirection {
    float bearing_deg = 0;
    float clarity = 0;
};
BinDirection bin_direction(const Options& o, double power, double direction_re, double direction_im);


// With the zoom a signal is logged only above any image that a full-scale
// signal outside the band could leave at its bin (0 dB less the bin's
// suppression), by this margin [dB].
inline constexpr float kImageHeadroomDb = 3;

inline constexpr int32_t kHeldColumns = 4;  // a signal found this recently is held through a burst

// Stray lines that noise alone may give over the whole band, per column: the
// false-alarm rate a station sets for its bins.
inline constexpr double kStrayLinesPerColumn = 1.0 / 500;

// The signals of the column's bins log_low..log_high, in rising frequency,
// into out (cleared first).
void find_signals(SignalFinder& finder, const Column& column, const Options& o, const Geometry& g,
                  std::vector<BearingRecord>& out);
