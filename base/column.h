// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over point between the analysis and everything downstream: one
// finished column, after averaging, calibration, null steering and the blanker.
//
// The analysis fills it; its consumers (the waterfall painter, the outputs of
// base/column_output.h) take it by const reference during the hand-over and
// copy what they keep. The bin arrays are views into the analyzer's storage,
// valid until the next block is analysed.
#pragma once

#include <cstdint>
#include <span>

struct Column {
    // [s since local midnight] platform clock when the column was finished,
    // read once by the hand-over; the waterfall's time marks use the same reading.
    float clock_time = 0;
    int32_t clock_day = 0;  // local calendar date of that reading [days since 1970-01-01]
    // [ms since 1970-01-01 UTC] the column's true UTC time: the system clock's
    // (same reading), or the recording's own time where the samples carry one.
    int64_t time_utc_ms = 0;
    int64_t index = 0;  // columns finished since start-up, 1 for the first
    // Per displayed bin, [bins_shown] each, row 0 = bin_low:
    std::span<const float> power;         // P [full-scale units: a full-scale sine in one channel is 1]
    std::span<const float> direction_re;  // cross spectrum E x conj(H), same units as P
    std::span<const float> direction_im;  // the bearing is 90 deg + atan2(rotation x im, re)
    // The same for every analysed bin, [analysis_bins] each, row 0 = bin first_bin:
    // the displayed ones and the rest of the band the bearings come from.
    int32_t first_bin = 0;
    std::span<const float> band_power;
    std::span<const float> band_direction_re;
    std::span<const float> band_direction_im;
};
