// The hand-over point between the analysis and everything downstream: one
// finished column, after averaging, calibration, null steering and the blanker.
//
// The analysis fills it; its consumers (the waterfall painter, the outputs of
// base/column_output.h) take it by const reference during the hand-over and
// copy what they keep. The bin arrays are views into the analyzer's storage,
// valid until the next block is analysed.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

struct Column {
    // [s since local midnight] platform clock when the column was finished,
    // read once by the hand-over; the waterfall's time marks use the same reading.
    float clock_time = 0;
    int32_t clock_day = 0;  // local calendar date of that reading [days since 1970-01-01]
    int64_t time_utc_ms = 0;  // [ms since 1970-01-01 UTC] that reading less the clock's lead on UTC (UTC=)
    int64_t index = 0;  // columns finished since start-up, 1 for the first
    // Per displayed bin, [bins_shown] each, row 0 = bin_low:
    std::span<const float> power;         // P [full-scale units: a full-scale sine in one channel is 1]
    std::span<const float> direction_re;  // cross spectrum E x conj(H), same units as P
    std::span<const float> direction_im;  // the bearing is 90 deg + atan2(rotation x im, re)
};

// [ms since 1970-01-01 UTC] of a clock reading (seconds since local midnight of
// clock_day) on a clock ahead of UTC by ahead_s; the reading less the lead may
// fall on the day before or after.
inline int64_t clock_utc_ms(float clock_time, int32_t clock_day, int32_t ahead_s) {
    const double shown = static_cast<double>(clock_time) - ahead_s;
    return static_cast<int64_t>(clock_day) * 86400000 + std::llround(shown * 1000.0);
}
