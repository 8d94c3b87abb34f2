// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/bearing_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/civil_date.h"
#include "base/format.h"
#include "base/json_fields.h"
#include "base/station_address.h"

using nlohmann::json;

namespace {

// Turns bearing records into log lines and JSON messages, and reads both back. The two forms are
// rounded to the same decimals, and a bearing that would round to 360.0 is written as north. The
// readers collect the fields first and then pass each record through complete_bearing, which reads
// the time and checks the ranges; on failure they return nullopt with the reason in why. A column
// message holds time, station and numbering once, and parse_bearing_message copies the time and
// station into each of its records.
constexpr int64_t kDayMs = 86400000;

// C++ division cuts towards zero; this takes one off when there is a remainder and the signs
// differ. For -1 ms the plain quotient is day 0, but the result is day -1, which leaves 86399999
// ms: 23:59:59.999 on 31 December 1969.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// value (0 <= value < 10^width) in width digits, leading zeros.
char* put_digits(char* p, int value, int width) {
    // Filled from the right, because % 10 yields the lowest digit first: 45 in width 3 gives 5,
    // then 4, then 0, which reads 045. The returned pointer is where the next character goes.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + width;
}

// The time read from its text, then the ranges every station's values stay in:
// anything else is not from a station. "" when the record is one.
std::string complete_bearing(BearingRecord& b, const std::string& time_utc) {
    // A bearing just below 360 rounds to "360.0" at one decimal: that is north.
    if (b.bearing_deg == 360) b.bearing_deg = 0;
    const std::optional<int64_t> ms = parse_utc_ms(time_utc);
    if (!ms) return "time_utc \"" + printable(time_utc) + "\" is not YYYY-MM-DDTHH:MM:SS.mmmZ";
    b.time_utc_ms = *ms;
    if (std::string p = station_name_problem(b.station); !p.empty()) return "station name " + p;
    // The ranges are written as the negation of what is allowed, because a NaN fails every
    // comparison and is refused that way. Asking for "too low or too high" would let it through.
    if (!(b.freq_hz > 0 && b.freq_hz < 1e9)) return "freq_hz out of range";
    // Only exactly 360 was turned into 0 above; 360.1 and -0.1 are refused here.
    if (!(b.bearing_deg >= 0 && b.bearing_deg < 360)) return "bearing_deg outside 0 to 360";
    if (!(b.clarity >= 0 && b.clarity <= 1)) return "clarity outside 0..1";
    if (!(b.level_db > -1000 && b.level_db < 1000) || !(b.snr_db > -1000 && b.snr_db < 1000))
        return "level_db or snr_db out of range";
    return "";
}

}  // namespace

void append_utc_ms(std::string& out, int64_t ms) {
    const int64_t day = floor_div(ms, kDayMs);
    // Stays within 0 to 86399999 even before 1970, because the day was rounded down; the digit
    // fields below depend on that.
    const int64_t in_day = ms - day * kDayMs;
    const CivilDate d = civil_from_days(static_cast<int32_t>(day));
    // put_digits has four places for the year and no sign, so other years must not reach it.
    // parse_utc_ms does not read the text of such a year back.
    if (d.year < 0 || d.year > 9999) {  // no four-digit year: printf's own padding and sign
        char text[64];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(d.year),
                      static_cast<int>(d.month), static_cast<int>(d.day), static_cast<int>(in_day / 3600000),
                      static_cast<int>(in_day / 60000 % 60), static_cast<int>(in_day / 1000 % 60),
                      static_cast<int>(in_day % 1000));
        out += text;
        return;
    }
    // Exactly the 24 characters of the format, without a terminating zero, which is why the text
    // is appended as a range and not as a C string.
    char text[24];
    char* p = text;
    p = put_digits(p, static_cast<int>(d.year), 4);
    *p++ = '-';
    p = put_digits(p, static_cast<int>(d.month), 2);
    *p++ = '-';
    p = put_digits(p, static_cast<int>(d.day), 2);
    *p++ = 'T';
    // Each part is the whole count of its unit, less what the larger unit already took. 45296789
    // ms gives 12 hours; 754 minutes, of which 34 remain; then 56 seconds and 789 ms:
    // 12:34:56.789.
    p = put_digits(p, static_cast<int>(in_day / 3600000), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<int>(in_day / 60000 % 60), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<int>(in_day / 1000 % 60), 2);
    *p++ = '.';
    p = put_digits(p, static_cast<int>(in_day % 1000), 3);
    *p++ = 'Z';
    out.append(text, p);
}

std::string format_utc_ms(int64_t ms) {
    std::string text;
    append_utc_ms(text, ms);
    return text;
}

std::optional<int64_t> parse_utc_ms(std::string_view t) {
    // Exactly YYYY-MM-DDTHH:MM:SS.mmmZ: 24 characters.
    if (t.size() != 24 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        t[19] != '.' || t[23] != 'Z')
        return std::nullopt;
    // Takes digits only, so a sign or a space within a field is refused. The fields have at most
    // four digits and cannot overflow an int.
    auto num = [&](size_t at, size_t len, int& out) {
        out = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s, ms;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, s) || !num(20, 3, ms))
        return std::nullopt;
    // A time that does not exist is refused rather than carried into the next
    // day or month (30 February, 23:59:60: the stations' clocks step over leap seconds).
    if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The extra day counts for February alone: 29 February passes in 2024 and 2000, but not in
    // 1900 or 2023.
    if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
    const int64_t days = days_from_civil(y, mo, d);
    return days * kDayMs + ((h * 60 + mi) * 60 + s) * int64_t{1000} + ms;
}

namespace {

// Appends value with that many decimals as printf's %.Nf writes it (to_chars
// with a precision is defined so), without its format parsing and locale.
// kFixedRoom holds any double's digits (up to 309 before the point).
constexpr size_t kFixedRoom = 400;

void append_fixed(std::string& out, double value, int decimals) {
    char text[kFixedRoom];
    // The result code needs no check: a sign, 309 digits, the point and the at most three decimals
    // asked for here fit in kFixedRoom. to_chars writes no terminating zero, so r.ptr marks the
    // end.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out.append(text, r.ptr);
}

// The bearing at the texts' one decimal: from 359.95 on it rounds to 360.0,
// which is north and written 0.0, so that every text stays in 0 to below 360.
double bearing_at_one_decimal(double deg) {
    // The decision is made on the rounded text, not on deg itself: 359.96 becomes "360.0" and
    // returns 0, while 359.94 returns 359.9.
    const double r = std::stod(fixed_text(deg, 1));
    return r >= 360 ? 0 : r;
}

// The same in the log's line, without the round trip through a string.
void append_bearing(std::string& out, double deg) {
    char text[kFixedRoom];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, deg, std::chars_format::fixed, 1);
    double shown = 0;
    // The digits just written are read back, so the comparison sees the value as rounded, and the
    // log and the JSON message agree on when a bearing is north.
    std::from_chars(text, r.ptr, shown);
    if (shown >= 360)
        out += "0.0";
    else
        out.append(text, r.ptr);
}

}  // namespace

// The order of the seven fields is the one parse_bearing_csv expects. The station goes in without
// quotes and the reader splits at each comma, so the name must not contain one. No line end is
// added, and run and seq are not part of the line.
void append_bearing_csv_line(std::string& out, const BearingRecord& b) {
    append_utc_ms(out, b.time_utc_ms);
    out += ',';
    out += b.station;
    out += ',';
    append_fixed(out, b.freq_hz, 2);
    out += ',';
    append_fixed(out, b.level_db, 2);
    out += ',';
    append_bearing(out, b.bearing_deg);
    out += ',';
    append_fixed(out, b.clarity, 3);
    out += ',';
    append_fixed(out, b.snr_db, 1);
}

std::string bearing_csv_line(const BearingRecord& b) {
    std::string line;
    append_bearing_csv_line(line, b);
    return line;
}

namespace {

// The numbers go with the log's decimals, so that the receiver's copy of the
// log is the log.
void put_values(json& j, const BearingRecord& b) {
    // Going through the text gives the double closest to the rounded decimal, so the message
    // carries the log's digits: 7040123.456 is sent as 7040123.46.
    j["freq_hz"] = std::stod(fixed_text(b.freq_hz, 2));
    j["level_db"] = std::stod(fixed_text(b.level_db, 2));
    j["bearing_deg"] = bearing_at_one_decimal(b.bearing_deg);
    j["clarity"] = std::stod(fixed_text(b.clarity, 3));
    j["snr_db"] = std::stod(fixed_text(b.snr_db, 1));
}

// Stops at the first field that fails. The fields before it are already written to b, so a caller
// must drop the record on false.
bool take_values(const json& j, BearingRecord& b, std::string& why) {
    return json_number(j, "freq_hz", b.freq_hz, why) && json_number(j, "level_db", b.level_db, why) &&
           json_number(j, "bearing_deg", b.bearing_deg, why) && json_number(j, "clarity", b.clarity, why) &&
           json_number(j, "snr_db", b.snr_db, why);
}

// run and seq, both or neither; false (and why) for anything else.
bool take_numbers(const json& j, int64_t& run_out, int64_t& seq_out, std::string& why) {
    // With neither field present the outputs stay as they were, which leaves the caller's "not
    // given" values, 0 and -1, in place.
    if (!j.contains("seq") && !j.contains("run")) return true;
    auto run = j.find("run"), seq = j.find("seq");
    // The two searches are tested first, because an end iterator must not be dereferenced.
    if (run == j.end() || seq == j.end() || !run->is_number_integer() || !seq->is_number_integer() ||
        seq->get<int64_t>() < 0) {
        why = "\"run\" and \"seq\" are not two whole numbers";
        return false;
    }
    run_out = run->get<int64_t>();
    seq_out = seq->get<int64_t>();
    return true;
}

}  // namespace

std::string bearing_json(const BearingRecord& b) {
    json j = {{"time_utc", format_utc_ms(b.time_utc_ms)}, {"station", b.station}};
    put_values(j, b);
    // A record without a number is sent without either field, since take_numbers refuses one of
    // them alone.
    if (b.seq >= 0) {
        j["run"] = b.run;
        j["seq"] = b.seq;
    }
    return j.dump();
}

std::string column_json(const std::vector<BearingRecord>& bearings, int64_t run, int64_t seq) {
    json j = json::object();
    // Time and station are taken from the first bearing for the whole column, so all records
    // passed in must share them. An empty list has no first record, and the message then carries
    // neither.
    if (!bearings.empty()) {
        j["time_utc"] = format_utc_ms(bearings.front().time_utc_ms);
        j["station"] = bearings.front().station;
    }
    if (seq >= 0) {
        j["run"] = run;
        j["seq"] = seq;
    }
    json list = json::array();
    for (const BearingRecord& b : bearings) {
        json one = json::object();
        put_values(one, b);
        list.push_back(std::move(one));
    }
    j["bearings"] = std::move(list);
    return j.dump();
}

std::optional<BearingRecord> parse_bearing_csv(std::string_view line, std::string& why) {
    // A line from a file with CR LF ends keeps its CR when it was split at the LF; left in place,
    // it would spoil the last number.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f;
    size_t start = 0;
    // Empty fields are kept, so that their count stays true: "a,,b" gives three, a comma at the
    // end adds an empty one, and an empty line gives one.
    for (;;) {
        const size_t comma = line.find(',', start);
        f.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (f.size() != 7) {
        why = std::to_string(f.size()) + " fields, a bearing line has 7";
        return std::nullopt;
    }
    BearingRecord b;
    b.station = std::string(f[1]);
    // Both arrays follow the line's order from its third field on. They must stay in step with
    // each other and with append_bearing_csv_line, or values land in the wrong member.
    double* nums[] = {&b.freq_hz, &b.level_db, &b.bearing_deg, &b.clarity, &b.snr_db};
    const char* names[] = {"freq_hz", "level_db", "bearing_deg", "clarity", "snr_db"};
    for (int i = 0; i < 5; ++i) {
        const std::string s(f[2 + i]);
        if (!parse_number(s, *nums[i])) {
            why = std::string(names[i]) + " \"" + printable(s) + "\" is not a number";
            return std::nullopt;
        }
    }
    why = complete_bearing(b, std::string(f[0]));
    if (!why.empty()) return std::nullopt;
    return b;
}

std::optional<BearingRecord> parse_bearing_json(std::string_view text, std::string& why) {
    const std::optional<json> parsed = parse_json_object(text, why);
    if (!parsed) return std::nullopt;
    const json& j = *parsed;
    BearingRecord b;
    std::string time_utc;
    if (!json_string(j, "time_utc", time_utc, why) || !json_string(j, "station", b.station, why) ||
        !take_values(j, b, why) || !take_numbers(j, b.run, b.seq, why))
        return std::nullopt;
    why = complete_bearing(b, time_utc);
    if (!why.empty()) return std::nullopt;
    return b;
}

std::optional<BearingMessage> parse_bearing_message(std::string_view text, std::string& why) {
    // Which form the message has is known only once it is parsed, so the larger limit of a column
    // applies first; the single form is held to its own limit below.
    const std::optional<json> parsed = parse_json_object(text, why, kMaxBatchBytes);
    if (!parsed) return std::nullopt;
    const json& j = *parsed;
    BearingMessage m;
    const auto list = j.find("bearings");
    if (list == j.end()) {
        // One bearing: no longer than a station's single message.
        if (text.size() > kMaxMessageBytes) {
            why = json_shape_problem(text, kMaxMessageBytes, kMaxJsonDepth);
            return std::nullopt;
        }
        // The text is parsed a second time here, so that a single message passes exactly the
        // checks of parse_bearing_json.
        auto b = parse_bearing_json(text, why);
        if (!b) return std::nullopt;
        m.station = b->station;
        m.run = b->run;
        m.seq = b->seq;
        m.bearings.push_back(std::move(*b));
        return m;
    }
    // The numbering of a column belongs to the message: run and seq are stored in m, and its
    // records keep 0 and -1.
    m.column = true;
    std::string time_utc;
    if (!json_string(j, "time_utc", time_utc, why) || !json_string(j, "station", m.station, why) ||
        !take_numbers(j, m.run, m.seq, why))
        return std::nullopt;
    if (!list->is_array()) {
        why = "field \"bearings\" is not a list";
        return std::nullopt;
    }
    m.bearings.reserve(list->size());
    for (const json& one : *list) {
        if (!one.is_object()) {
            why = "a bearing of the column is not an object";
            return std::nullopt;
        }
        BearingRecord b;
        b.station = m.station;
        if (!take_values(one, b, why)) return std::nullopt;
        // Run for each bearing, because it also stores the shared time in the record and turns 360
        // into 0. One bad bearing refuses the whole column, so a caller never gets part of one.
        why = complete_bearing(b, time_utc);
        if (!why.empty()) return std::nullopt;
        m.bearings.push_back(std::move(b));
    }
    if (m.bearings.empty()) {
        why = "a column without bearings";  // a station sends none
        return std::nullopt;
    }
    return m;
}
