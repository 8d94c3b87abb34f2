#include "capture/sample_clock.h"

#include <algorithm>
#include <cmath>


double frame_utc_ms(const FrameTime& t, double after, uint32_t rate) {
    return static_cast<double>(t.second) * 1000.0 + (static_cast<double>(t.frames) + after) * 1000.0 / rate;
}

int64_t clock_time_ms(const SampleClock& c, double frame) {
    return std::llround(frame_utc_ms(c.anchor, frame - static_cast<double>(c.anchor_frame), c.rate));
}

FrameTime frame_time_of(int64_t second, double fraction, uint32_t rate) {
    FrameTime t{second, std::llround(fraction * rate)};
    if (t.frames >= static_cast<int64_t>(rate)) {
        ++t.second;
        t.frames = 0;
    }
    return t;
}

FrameTime frame_time_of_ms(int64_t utc_ms, uint32_t rate) {
    const int64_t second = utc_ms / 1000 - (utc_ms % 1000 < 0);
    return frame_time_of(second, static_cast<double>(utc_ms - second * 1000) / 1000.0, rate);
}

