// SPDX-License-Identifier: GPL-3.0-or-later
// A station's health, retained on moravine/<station>/health and refreshed
// every kHealthIntervalS: whether it analyses (its last column), what it
// finds (lines per minute), its noise, what its outbox and its log lost, and
// its clock. A fix tool reads it to tell a station that is alive but hears
// nothing from one that is gone, and to warn of a station whose times or
// bearings cannot be trusted in full.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/column_output.h"
#include "net/station_link.h"
#include "platform/platform.h"

inline constexpr double kHealthIntervalS = 10;   // [s] between two health messages
inline constexpr double kLinesMinuteS = 60;      // [s] the span lines_per_minute counts over
inline constexpr double kLinesLeastSpanS = 10;   // [s] least span a young station's rate is scaled from

struct StationHealth {
    std::string station;
    int64_t time_utc_ms = 0;          // [ms since 1970 UTC] when it was told
    int64_t last_column_utc_ms = -1;  // [ms since 1970 UTC] the newest column's time; -1 = none yet
    int64_t columns = 0;              // columns analysed since the start
    double lines_per_minute = 0;      // bearing lines of the last minute (scaled to a minute while younger)
    double noise_floor_db = 0;        // [dB, as the bearings' level_db] median floor over the bearings' band
    bool noise_floor_known = false;   // false before the first column
    long outbox_depth = 0;            // [messages, a column's bearings each] waiting for the broker
    long outbox_dropped = 0;          // [bearings] whose message did not fit, in all
    bool logging = false;             // a bearing log is being written
    bool log_held = false;            // it is held back (a full disk, its directory gone)
    long log_dropped = 0;             // [lines] the log dropped while held, in all
    ClockSync clock;                  // the kernel's word on the wall clock
};

std::string health_topic(const std::string& station);
// {"station": ..., "time_utc": ..., "last_column_utc": ... | null, "columns": ...,
//  "lines_per_minute": ..., "noise_floor_db": ... | null,
//  "outbox": {"depth": ..., "dropped": ...},
//  "disk": {"logging": ..., "held": ..., "dropped_lines": ...},
//  "clock": {"source": ..., "synchronised": ..., "est_error_ms": ... | null, "max_error_ms": ... | null}}
std::string health_json(const StationHealth& h);
// A station's health message as a fix tool reads it: nullopt and the reason
// for anything that is not of that shape.
std::optional<StationHealth> parse_health_json(std::string_view text, std::string& why);

// What the station did, column by column, for its next health message.
struct HealthTally {
    int64_t last_column_utc_ms = -1;  // [ms since 1970 UTC] -1 = no column yet
    int64_t columns = 0;
    double first_column_s = -1;       // [s, steady clock] -1 = no column yet
    std::deque<std::pair<double, long>> recent;  // (steady [s], lines) of the columns of the last minute
    double next_due_s = -1;           // [s, steady clock] the next message; -1 = with the first look
};

void count_column(HealthTally& t, double steady_s, int64_t time_utc_ms, long lines);
// Lines of the last kLinesMinuteS; a station younger than that scales what it
// has to a minute (over at least kLinesLeastSpanS).
double lines_per_minute(const HealthTally& t, double steady_s);
// True (and the next one scheduled) when a message is due at steady_s.
bool take_health_due(HealthTally& t, double steady_s);

// What the wiring reads for a health message from the station's records.
struct HealthReadings {
    double steady_s = 0;        // [s] now, steady clock
    int64_t time_utc_ms = 0;    // [ms since 1970 UTC] now
    double noise_floor_db = 0;
    bool noise_floor_known = false;
    bool logging = false;
    bool log_held = false;
    long log_dropped = 0;
    ClockSync clock;
};

// The health as an output of the station: it counts every column and sends
// the message when due, from the column or from the loop's pass without one
// (tick), so that a station whose audio stopped still says so.
struct HealthPublisher final : ColumnOutput {
    HealthPublisher(StationLink& link, std::string station, std::function<double()> steady,
                    std::function<HealthReadings()> read)
        : link(link), station(std::move(station)), steady(std::move(steady)), read(std::move(read)) {}
    bool wants_bearings() const override { return true; }
    OutputNotice take_column(const Column& column, const std::vector<BearingRecord>& bearings) override;
    // Sends the message when it is due.
    void tick();
    // [s, steady clock] when the next message is due.
    double due_s() const { return tally.next_due_s; }
    // The message as it would be sent now.
    StationHealth health_now();

    StationLink& link;
    std::string station;
    std::function<double()> steady;
    std::function<HealthReadings()> read;
    HealthTally tally;
};
