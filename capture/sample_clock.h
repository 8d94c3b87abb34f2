// The UTC time of captured frames counted from one frame of known time: a
// recording's first frame (its bext chunk, or --start-time), or the first frame
// of a file the station records. Exact to the sample, so that a recording
// analysed again stamps its columns to the millisecond as the live run did.
#pragma once

#include <cstdint>
#include <string>

#include "base/utc_time.h"

// The UTC time of one frame: a whole second and the frames after it.
struct FrameTime {
    int64_t second = 0;  // [s since 1970-01-01 UTC]
    int64_t frames = 0;  // [frames] after that second, 0 <= frames < rate
};

struct SampleClock {
    bool on = false;          // columns take their time from the frames, not from the system clock
    FrameTime anchor;         // the time of frame anchor_frame
    int64_t anchor_frame = 0; // [frames] the frame number (of the capture's count) it is the time of
    uint32_t rate = 0;        // [frames/s] the true rate of the frames
};

// [ms since 1970-01-01 UTC] of the frame `after` frames past t, at rate frames/s.
double frame_utc_ms(const FrameTime& t, double after, uint32_t rate);
// The frame time of a UTC time [ms], to the nearest frame.
FrameTime frame_time_of_ms(int64_t utc_ms, uint32_t rate);
// [ms since 1970 UTC] of a (fractional) frame number, to the nearest ms.
int64_t clock_time_ms(const SampleClock& c, double frame);

// The frame time of such a second and fraction, to the nearest frame.
FrameTime frame_time_of(int64_t second, double fraction, uint32_t rate);
