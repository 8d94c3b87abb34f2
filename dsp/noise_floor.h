// SPDX-License-Identifier: GPL-3.0-or-later
// The noise floor of every analysed bin, tracked over frequency and time, and
// the level a signal must reach there to keep false alarms to a given rate.
//
// In each column a bin's floor sample is the mean power of its neighbours, a
// few bins either side; the bin itself and its closest neighbours are left out
// (a tone's main lobe covers them), and so is every power above kCensor times
// its own floor: a steady carrier, however long it stays, never becomes the
// noise around it, and neither does a burst that lifts a whole column. The
// samples are followed over time by running means of the power and of its
// square. Their ratio tells how the noise is distributed (one channel or two
// of different strength, averaged blocks): the threshold is the level that
// such noise passes with the false-alarm rate. The screen's colours take none
// of this.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct NoiseFloor {
    // Settings, written by the wiring before the first column.
    double false_alarm = 1e-5;   // chance that noise alone passes the threshold, per bin and column
    int32_t floor_columns = 32;  // [columns] time constant of the running means
    bool vector_steps = true;    // whether the machine's vector unit may take eight bins (or values) at a time

    // State, [bins] each (the analysed bins of a column, row 0 first). Single
    // precision is enough: a running mean over tens of columns of powers that
    // scatter by their own size carries a relative rounding of about 1e-6,
    // far below the noise's own scatter, and the threshold a signal is held
    // against takes no more digits than that.
    std::vector<float> mean;       // [power] the noise's mean power
    std::vector<float> moment;     // its mean square over its squared mean
    std::vector<float> threshold;  // [power] what a signal must reach in the last column
    // [power] the same without a burst's level: what a signal held in the
    // columns before must reach to go on (a carrier under a sferic)
    std::vector<float> held_threshold;
    std::vector<int32_t> stale;    // columns since the bin's neighbours last gave a sample
    std::vector<int32_t> samples;  // neighbours the bin's last sample was the mean of
    std::vector<int32_t> age;      // columns in the bin's running means, at most 2 floor_columns
    int64_t columns = 0;           // columns tracked; 0 = start afresh with the next one

    // Threshold over mean against the noise's variance over its squared mean,
    // [kFactorSteps + 1] from 0 to kMaxSpread; worked out by set_false_alarm.
    std::vector<float> factor;
    std::vector<float> factor_pairs;  // factor[i], factor[i + 1] side by side, [2 kFactorSteps]
    // The factor's growth for a mean of m noise powers (m = 1..kMaxSamples)
    // instead of the true one: m (F^(-1/m) - 1) / ln(1 / F) for the rate F.
    std::vector<float> few_samples;
    // Working storage of one column, [bins] each: the noise samples (powers
    // within kCensor of their floor, else 0), scaled by a power of two that
    // keeps their squares in range; their squares; 1 for a sample, else 0;
    // and the same summed over the kFloorReach - kFloorGuard bins from each.
    std::vector<float> noise, noise_square, noise_count;
    std::vector<float> run, run_square, run_count;
    std::vector<float> scratch;
    std::vector<double> fresh;          // floors of bins that start afresh
    // Of each stretch of bins the column's own level is taken over: the least
    // floor, the median of the powers (or a bound of it), whether that is the
    // true one, the centre.
    std::vector<double> segment_low;
    std::vector<float> segment_median;
    std::vector<uint8_t> segment_exact;
    std::vector<double> segment_centre;
};

inline constexpr float kCensor = 10;  // a power this far above its floor is no noise sample
inline constexpr int32_t kFloorReach = 12;  // [bins] neighbours on either side
inline constexpr int32_t kFloorGuard = 2;   // [bins] closest neighbours left out on either side
inline constexpr float kMaxSpread = 2;      // variance / mean^2 taken at most (heavier tails than one channel's)
inline constexpr int32_t kFactorSteps = 128;
inline constexpr int32_t kMaxSamples = 4096;

// The factor table for a false-alarm rate per bin and column.
void set_false_alarm(NoiseFloor& floor, double per_bin);
// P(X > x) for X of the gamma distribution with shape a and mean a: the
// regularised upper incomplete gamma function Q(a, x).
double gamma_tail(double a, double x);
// The threshold factor (threshold over mean) of noise whose variance over its
// squared mean is spread, for a false-alarm rate.
double threshold_factor(double spread, double false_alarm);

// Takes the power of one column's analysed bins: updates each bin's floor and
// sets its threshold. exponential_tail: the column's powers are the strongest
// of several blocks (peak hold), whose tail no mean and spread describe; the
// threshold then takes at least the spread of one channel's power.
void track_noise_floor(NoiseFloor& floor, std::span<const float> power, bool exponential_tail);

// [dB of full-scale power, as a bearing's level] the median of the floor over
// the rows first..last of the tracked bins (clipped to them): a station's
// noise as one number. NaN before the first column or when no row is left.
double median_floor_db(const NoiseFloor& floor, int32_t first_row, int32_t last_row);
