// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of a bearing: its line in the bearing log (CSV), its JSON message
// on the network, and the UTC time stamp both carry; written and read back
// here only, so that the log and the network say the same thing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bearing.h"

inline constexpr const char* kBearingLogHeader = "time_utc,station,freq_hz,level_db,bearing_deg,clarity,snr_db";

// ISO 8601 UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" <-> milliseconds since 1970.
std::string format_utc_ms(int64_t ms);
void append_utc_ms(std::string& out, int64_t ms);
std::optional<int64_t> parse_utc_ms(std::string_view text);

// One line of the bearing log, without the line end.
std::string bearing_csv_line(const BearingRecord& b);
// The same appended to out: a column's lines go into one buffer.
void append_bearing_csv_line(std::string& out, const BearingRecord& b);
// The JSON message; run and seq only when seq is given.
std::string bearing_json(const BearingRecord& b);
// One column's bearings (one station, one time) as one message, numbered as a
// whole by run and seq (seq < 0: not numbered); the bearings' own run and seq
// are not used.
std::string column_json(const std::vector<BearingRecord>& bearings, int64_t run, int64_t seq);
// The most bearings one column message carries (a column with more is sent as
// several): far below the longest message the receiver takes (kMaxBatchBytes).
inline constexpr size_t kMaxColumnBearings = 1000;

// Lines and messages come from anywhere: nullopt and the reason for anything
// that is not exactly what a station writes.
std::optional<BearingRecord> parse_bearing_csv(std::string_view line, std::string& why);
std::optional<BearingRecord> parse_bearing_json(std::string_view text, std::string& why);

// What a station sends on its bearing topic, in either form: one bearing (its
// numbers in the record), or a column of them (numbered as a whole, the
// records' own seq -1). station, run and seq are the message's.
struct BearingMessage {
    std::string station;
    int64_t run = 0;
    int64_t seq = -1;  // -1 = not numbered
    bool column = false;
    std::vector<BearingRecord> bearings;
};
std::optional<BearingMessage> parse_bearing_message(std::string_view text, std::string& why);
