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
    std::string path;     // as given on the command line
    bool on = false;      // open and writing; a write error clears it for the rest of the run
    std::string pending;  // the lines of one column, written in one piece
    std::chrono::steady_clock::time_point last_sync{};
};

// Opens the log for appending; a new or empty file gets the header line first.
// False with the reason (the log then stays off).
bool open_bearing_log(BearingLog& log, const std::string& path, std::string& why);

// Appends the lines of one column in one piece. On a write error the log is
// closed and false returned with the reason; the file still ends after the last
// whole line.
bool log_bearings(BearingLog& log, const std::vector<BearingRecord>& records, std::string& why);
void close_bearing_log(BearingLog& log);

// The log as an output of the station: every column's signals while it is on.
struct BearingLogOutput final : ColumnOutput {
    explicit BearingLogOutput(BearingLog& log) : log(log) {}
    bool wants_bearings() const override { return log.on; }
    // A write error ends logging and is told, on the screen too.
    OutputNotice take_column(const Column& column, const std::vector<BearingRecord>& bearings) override;

    BearingLog& log;
};
