// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/sample_clock.h"

#include <algorithm>
#include <cmath>


double frame_utc_ms(const FrameTime& t, double after, uint32_t rate) {
    return static_cast<double>(t.second) * 1000.0 + (static_cast<double>(t.frames) + after) * 1000.0 / rate;
}

namespace {

// Anchors kept: far more than a capture reads ahead of its analysis.
constexpr size_t kAnchorsKept = 8;

}  // namespace

void add_anchor(SampleClock& c, int64_t frame, const FrameTime& time) {
    c.on = true;
    c.anchors.push_back(ClockAnchor{frame, time});
    if (c.anchors.size() > kAnchorsKept) c.anchors.erase(c.anchors.begin());
}

int64_t clock_time_ms(const SampleClock& c, int64_t at, double frame) {
    if (c.anchors.empty()) return 0;
    // Searches back from the newest anchor to one at or before at; if none is that old, the oldest
    // kept serves. With anchors at 0 and 48000, at = 47999 still counts from 0.
    size_t i = c.anchors.size() - 1;
    while (i > 0 && c.anchors[i].frame > at) --i;
    const ClockAnchor& a = c.anchors[i];
    return std::llround(frame_utc_ms(a.time, frame - static_cast<double>(a.frame), c.rate));
}

FrameTime frame_time_of(int64_t second, double fraction, uint32_t rate) {
    FrameTime t{second, std::llround(fraction * rate)};
    // Rounding can reach a full second: 0.99999 at 48000 frames/s is 47999.52, so 48000, which
    // becomes frame 0 of the next second.
    if (t.frames >= static_cast<int64_t>(rate)) {
        ++t.second;
        t.frames = 0;
    }
    return t;
}

FrameTime frame_time_of_ms(int64_t utc_ms, uint32_t rate) {
    // Division truncates toward zero, so a negative remainder takes one more off: -1 ms becomes
    // second -1 and fraction 0.999.
    const int64_t second = utc_ms / 1000 - (utc_ms % 1000 < 0);
    return frame_time_of(second, static_cast<double>(utc_ms - second * 1000) / 1000.0, rate);
}

