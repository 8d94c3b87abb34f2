// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/clock_watch.h"

#include <cmath>
#include <cstdio>

// Turns clock readings and synchronisation states into lines for the operator, and stays quiet
// while there is nothing new to tell. The caller owns a ClockWatch, which carries the last reading
// and the last state told from one call to the next. Steps and synchronisation use separate fields
// of it, so the two can be polled independently, but both measure elapsed time on the steady
// clock, which has to be the same one throughout.
int64_t wall_ms(int32_t days, double seconds_of_day) {
    return static_cast<int64_t>(days) * 86400000 + static_cast<int64_t>(std::llround(seconds_of_day * 1000.0));
}

std::string clock_step_text(ClockWatch& w, int64_t wall, double steady_s) {
    const bool first = !w.started;
    // Wall time elapsed minus steady time elapsed: if the wall clock moved 5 s while the steady
    // one moved 10 s, this is -5 and the text says "back 5.00 s".
    const double step_s = static_cast<double>(wall - w.last_wall_ms) / 1000.0 - (steady_s - w.last_steady_s);
    w.started = true;
    // Stored before the threshold test, so a reading is compared with the one just before it and
    // slow drift does not add up to a step.
    w.last_wall_ms = wall;
    w.last_steady_s = steady_s;
    if (first || std::fabs(step_s) <= kClockStepSeconds) return "";
    ++w.steps;
    char text[200];
    if (step_s < 0)
        std::snprintf(text, sizeof text,
                      "the clock stepped back %.2f s: the next lines of the log are stamped earlier than the last ones",
                      -step_s);
    else
        std::snprintf(text, sizeof text, "the clock stepped forward %.2f s: the log has a gap of that length", step_s);
    return text;
}

std::string clock_sync_text(const ClockSync& s) {
    if (!s.known) return "the clock's synchronisation is unknown (" + s.why + ")";
    char text[160];
    if (s.synchronised)
        std::snprintf(text, sizeof text, "the clock is synchronised (estimated error %.1f ms)", s.est_error_ms);
    else
        std::snprintf(text, sizeof text,
                      "the clock is not synchronised: the times of the bearings are only as good as the PC clock");
    return text;
}

const char* clock_source(const ClockSync& s) {
    if (!s.known) return "unknown";
    if (!s.synchronised) return "none";
    return s.pps ? "pps" : "ntp";
}

bool clock_sync_due(const ClockWatch& w, double steady_s) {
    // The negative state makes the first look due at once, whatever the steady clock shows.
    return w.synchronised < 0 || steady_s - w.last_sync_check_s >= kSyncCheckSeconds;
}

std::string clock_sync_change(ClockWatch& w, const ClockSync& s, double steady_s, bool& warning) {
    warning = false;
    const bool first = w.synchronised < 0;
    if (!clock_sync_due(w, steady_s)) return "";
    w.last_sync_check_s = steady_s;
    const int state = s.synchronised ? 1 : 0;
    // Losing or regaining the kernel's answer counts as a change too, even when the synchronised
    // flag stays the same.
    if (!first && state == w.synchronised && s.known == w.sync_known) {
        if (s.synchronised || steady_s - w.last_warned_s < kSyncRemindSeconds) return "";
        // Still not synchronised: a station left alone for months is reminded.
        w.last_warned_s = steady_s;
        warning = true;
        char text[200];
        // The tiny addend keeps rounding from losing an hour: a quotient of 1.9999999999 is told
        // as 2 h.
        std::snprintf(text, sizeof text,
                      "the clock is still not synchronised (for %.0f h): the times of the bearings are only as good as "
                      "the PC clock",
                      std::floor((steady_s - w.unsynced_since_s) / 3600 + 1e-9));
        return text;
    }
    w.synchronised = state;
    w.sync_known = s.known;
    warning = !s.synchronised;
    // Both times start together, so the first reminder comes kSyncRemindSeconds after this
    // warning.
    if (warning) w.unsynced_since_s = w.last_warned_s = steady_s;
    return clock_sync_text(s);
}
