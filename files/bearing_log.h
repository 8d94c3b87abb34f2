// SPDX-License-Identifier: GPL-3.0-or-later
// The bearing log: one CSV line per signal per column, appended to a file that
// survives a crash or power loss with every earlier line whole.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/bearing_text.h"
#include "base/column_output.h"
#include "platform/files.h"

struct BearingLog {
    AppendFile file;
    std::string pattern;  // as given on the command line: a strftime pattern in UTC
    std::string path;     // the file open now: the pattern at the time of its lines
    bool only_header = false;  // path was made by this run and holds the header alone
    bool on = false;      // logging; a lasting write error clears it for the rest of the run
    std::string pending;  // the lines of one column, written in one piece
    std::chrono::steady_clock::time_point last_sync{};
    // A full disk, or a file whose directory went away, holds the log back
    // instead of ending it: each column's lines are dropped and counted, and
    // every column tries again.
    bool held = false;       // an outage is on
    long dropped = 0;        // [lines] dropped in all
    long dropped_held = 0;   // [lines] dropped in the current outage
    std::string news;        // what the last log_bearings has to tell: an outage begun or over; "" = nothing
};

// Opens the log for appending, the file that the pattern names at time_utc_ms
// [ms since 1970 UTC]; a new or empty file gets the header line first. False
// with the reason (the log then stays off).
bool open_bearing_log(BearingLog& log, const std::string& pattern, int64_t time_utc_ms, std::string& why);

// The file name a strftime pattern gives at a UTC time; "" when it gives none.
std::string utc_file_name(const std::string& pattern, int64_t time_utc_ms);

// Appends the lines of one column in one piece, to the file the pattern names
// at the column's time (a new name closes the file and opens the next); the file always ends after the
// last whole line. A full disk (or quota), or a path that no longer names the
// file (its directory removed, the file moved away), holds the log: the lines
// are dropped and counted, news tells it once, and the log writes again by
// itself (a new file where the old one went away) as soon as it can, news
// telling how many lines were lost. On another write error the log is closed
// and false returned with the reason.
bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why);
void close_bearing_log(BearingLog& log);

// The log as an output of the station: every column's signals while it is on.
struct BearingLogOutput final : ColumnOutput {
    explicit BearingLogOutput(BearingLog& log) : log(log) {}
    bool wants_bearings() const override { return log.on; }
    // An outage, its end and a lasting write error are told, on the screen too.
    OutputNotice take_column(const Column& column, const std::vector<BearingRecord>& bearings) override;

    BearingLog& log;
};
