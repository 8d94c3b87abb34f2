// SPDX-License-Identifier: GPL-3.0-or-later
// The wall clock under watch: a step (NTP correcting it by seconds, either way)
// is told when the station meets it, so that a log whose lines go back in time,
// or leave a gap, says why; and the clock's synchronisation is told at start
// and whenever it changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

inline constexpr double kClockStepSeconds = 0.5;   // [s] a jump beyond this is a step, not drift
inline constexpr double kSyncCheckSeconds = 60;    // [s] between two looks at the synchronisation
inline constexpr double kSyncRemindSeconds = 3600; // [s] between two warnings while it is not synchronised

struct ClockWatch {
    bool started = false;      // a reading has been taken
    int64_t last_wall_ms = 0;  // [ms] the wall clock (local days and time of day) at the last reading
    double last_steady_s = 0;  // [s] the steady clock then
    long steps = 0;            // steps met so far
    int synchronised = -1;     // the last state told: -1 none yet, 0 not synchronised, 1 synchronised
    double last_sync_check_s = 0;  // [s] steady clock of the last look
    bool sync_known = false;   // the last look had an answer
    double unsynced_since_s = 0;   // [s] steady clock when it was first told not synchronised
    double last_warned_s = 0;      // [s] steady clock of the last warning that it is not
};

// [ms] local wall-clock time of a reading: its date and its seconds of the day.
int64_t wall_ms(int32_t days, double seconds_of_day);

// A reading of both clocks; "" when the wall clock moved as the steady one
// did, else the line that tells the step ("the clock stepped back 5.00 s ...").
std::string clock_step_text(ClockWatch& watch, int64_t wall_ms, double steady_s);

// "the clock is synchronised (estimated error 0.5 ms)", "the clock is not
// synchronised: ...", "the clock's synchronisation is unknown (...)".
std::string clock_sync_text(const ClockSync& sync);

// Who keeps the clock, as the health message names it: "pps" (a
// pulse-per-second signal disciplines it), "ntp" (a time daemon holds it
// synchronised: ntpd, chrony, systemd-timesyncd), "none" (nothing does),
// "unknown" (the kernel did not say).
const char* clock_source(const ClockSync& sync);

// The state to tell: "" when it is the one told before, or when the last look
// was less than kSyncCheckSeconds ago. warning is set when the line is a
// warning (the clock is not synchronised); while that lasts it is told again
// every kSyncRemindSeconds ("the clock is still not synchronised (for 2 h): ...").
std::string clock_sync_change(ClockWatch& watch, const ClockSync& sync, double steady_s, bool& warning);
// Whether clock_sync_change would look at the synchronisation now: the kernel
// need not be asked otherwise.
bool clock_sync_due(const ClockWatch& watch, double steady_s);
