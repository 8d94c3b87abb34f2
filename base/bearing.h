// SPDX-License-Identifier: GPL-3.0-or-later
// One signal of one column: what the signal finder makes of a peak, what the
// bearing log writes as a line and what the network carries as a message. The
// fix tool reads the same record back from either.
#pragma once

#include <cstdint>
#include <string>

struct BearingRecord {
    int64_t time_utc_ms = 0;  // [ms since 1970-01-01 UTC] the column's time
    std::string station;      // the station's name (one topic level, one CSV field); the hand-over fills it in
    double freq_hz = 0;       // [Hz] displayed frequency (with FB=), interpolated between bins
    double level_db = 0;      // [dB] the read-out's scale (full-scale sine in E and H: 0 dB),
                              // corrected for the window's scalloping
    double bearing_deg = 0;   // [deg] 0..<360 clockwise from north: the direction the hue shows
    double clarity = 0;       // 0..1: how clearly one direction dominates (the colour saturation)
    double snr_db = 0;        // [dB] peak power over its bin's noise floor (the noise's mean power)
    // The message's identity on the network (not a field of the log): one run
    // of the station's publisher and a number counting its bearings. QoS 1
    // delivers at least once; the receiver drops a run and number it has seen.
    int64_t run = 0;          // [ms since 1970] when the publisher started; 0 = not given
    int64_t seq = -1;         // 0, 1, 2, ... within the run; -1 = not given
};
