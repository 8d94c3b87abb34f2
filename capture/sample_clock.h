// SPDX-License-Identifier: GPL-3.0-or-later
// The UTC time of captured frames counted from frames of known time: a
// recording's first frame (its bext chunk, or --start-time), or the first frame
// of each file the station records. Exact to the sample, so that a recording
// analysed again stamps its columns to the millisecond as the live run did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/utc_time.h"

// The UTC time of one frame: a whole second and the frames after it.
struct FrameTime {
    int64_t second = 0;  // [s since 1970-01-01 UTC]
    int64_t frames = 0;  // [frames] after that second, 0 <= frames < rate
};

// A frame of known time; the frames after it count on from there.
struct ClockAnchor {
    int64_t frame = 0;  // [frames] the frame's number in the capture's count
    FrameTime time;
};

struct SampleClock {
    bool on = false;                  // columns take their time from the frames, not from the system clock
    uint32_t rate = 0;                // [frames/s] the true rate of the frames
    std::vector<ClockAnchor> anchors; // rising frame numbers; each holds from its frame on
};

// A frame of known time from which on the clock counts (the newest few are kept).
void add_anchor(SampleClock& c, int64_t frame, const FrameTime& time);
// [ms since 1970 UTC] of a (fractional) frame number, to the nearest ms, from
// the anchor in force at frame `at` (the last frame that was captured when the
// time is asked for), so that the time does not depend on how far the capture
// has read ahead.
int64_t clock_time_ms(const SampleClock& c, int64_t at, double frame);

// [ms since 1970-01-01 UTC] of the frame `after` frames past t, at rate frames/s.
double frame_utc_ms(const FrameTime& t, double after, uint32_t rate);
// The frame time of a UTC time [ms], to the nearest frame.
FrameTime frame_time_of_ms(int64_t utc_ms, uint32_t rate);
// The frame time of a second and a fraction of the next, to the nearest frame.
FrameTime frame_time_of(int64_t second, double fraction, uint32_t rate);
