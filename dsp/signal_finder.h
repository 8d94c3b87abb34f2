// The signals of a finished column as records: every local maximum of the
// power that stands out of the column's noise floor, with its interpolated
// frequency, level, bearing and clarity. The bearing log writes these records;
// any other consumer of bearings takes the same ones.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/bearing.h"
#include "base/column.h"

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
    float min_snr_db = 10;       // [dB] a peak must stand this far above the noise floor
    std::vector<float> scratch;  // [bins_shown] for the median
    std::array<uint32_t, 1024> buckets{};  // the powers counted by their leading bits, for the median
    std::vector<Peak> peaks;     // the column's local maxima above the threshold
};

// The bearing [deg, 0..<360, to 0.1] and clarity (0..1) of one bin of power P
// and cross spectrum (re, im): the hue and saturation of its colour.
struct BinDirection {
    float bearing_deg = 0;
    float clarity = 0;
};
BinDirection bin_direction(const Options& o, double power, double direction_re, double direction_im);

// The noise floor of a column: the median power of its displayed bins (the
// lower middle one of an even count).
float noise_floor(SignalFinder& finder, const Column& column);

// The signals of the column, in rising frequency, into out (cleared first).
void find_signals(SignalFinder& finder, const Column& column, const Options& o, const Geometry& g,
                  std::vector<BearingRecord>& out);

