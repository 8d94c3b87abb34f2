// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/station_health.h"

#include <algorithm>
#include <cmath>

#include "base/bearing_text.h"
#include "base/clock_watch.h"
#include "base/json_fields.h"
#include "base/station_address.h"
#include "net/messages.h"

using nlohmann::json;

namespace {

// Decimals enough for the reader, not the binary fraction of a double.
double rounded(double x, double per_unit) { return std::nearbyint(x * per_unit) / per_unit; }

// Null stands for a reading that is not known, so that a reader does not take the default 0 for a
// measurement. per_unit is the number of steps kept in one unit: with 10, -93.27 goes out as
// -93.3.
json known_number(bool known, double x, double per_unit) { return known ? json(rounded(x, per_unit)) : json(nullptr); }

// Matches the exact JSON kind. On success out points into j, so j must outlive it and stay
// unchanged; on failure out is left as it was.
bool field_of(const json& j, const char* key, const json*& out, json::value_t kind, std::string& why) {
    auto it = j.find(key);
    if (it == j.end() || it->type() != kind) {
        why = std::string("field \"") + key + "\" missing or of the wrong kind";
        return false;
    }
    out = &*it;
    return true;
}

bool count_field(const json& j, const char* key, long& out, std::string& why) {
    double v = 0;
    if (!json_number(j, key, v, why)) return false;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. Up to
    // 1e15 a double holds whole numbers exactly, so the floor test can be relied on: 12 passes,
    // 12.5 and -1 do not.
    if (!(v >= 0 && v <= 1e15) || v != std::floor(v)) {
        why = std::string("field \"") + key + "\" is not a count";
        return false;
    }
    out = static_cast<long>(v);
    return true;
}

bool flag_field(const json& j, const char* key, bool& out, std::string& why) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_boolean()) {
        why = std::string("field \"") + key + "\" is not true or false";
        return false;
    }
    out = it->get<bool>();
    return true;
}

// A number or null; known tells which.
bool optional_number(const json& j, const char* key, double& out, bool& known, std::string& why) {
    auto it = j.find(key);
    // Null alone means unknown. A missing key is not treated as null but goes on to json_number as
    // a required field.
    if (it != j.end() && it->is_null()) {
        known = false;
        return true;
    }
    known = true;
    return json_number(j, key, out, why);
}

bool utc_field(const json& j, const char* key, int64_t& out, std::string& why) {
    std::string text;
    if (!json_string(j, key, text, why)) return false;
    const auto ms = parse_utc_ms(text);
    if (!ms) {
        why = std::string("field \"") + key + "\" is not a UTC time";
        return false;
    }
    out = *ms;
    return true;
}

}  // namespace

std::string health_topic(const std::string& station) { return kTopicRoot + station + "/health"; }

std::string health_json(const StationHealth& h) {
    const ClockSync& c = h.clock;
    // A last column time of -1 goes out as null, as do the noise floor and the clock errors when
    // they are not known. Clock errors keep three decimals, the other rounded values one. Keys and
    // kinds must stay in step with parse_health_json, which refuses a message that lacks a field.
    return json{{"station", h.station},
                {"time_utc", format_utc_ms(h.time_utc_ms)},
                {"last_column_utc", h.last_column_utc_ms >= 0 ? json(format_utc_ms(h.last_column_utc_ms)) : json(nullptr)},
                {"columns", h.columns},
                {"lines_per_minute", rounded(h.lines_per_minute, 10)},
                {"noise_floor_db", known_number(h.noise_floor_known, h.noise_floor_db, 10)},
                {"outbox", {{"depth", h.outbox_depth}, {"dropped", h.outbox_dropped}}},
                {"disk", {{"logging", h.logging}, {"held", h.log_held}, {"dropped_lines", h.log_dropped}}},
                {"clock",
                 {{"source", clock_source(c)},
                  {"synchronised", c.known && c.synchronised},
                  {"est_error_ms", known_number(c.known, c.est_error_ms, 1000)},
                  {"max_error_ms", known_number(c.known, c.max_error_ms, 1000)}}}}
        .dump();
}

std::optional<StationHealth> parse_health_json(std::string_view text, std::string& why) {
    auto j = parse_json_object(text, why);
    if (!j) return std::nullopt;
    StationHealth h;
    const json *outbox = nullptr, *disk = nullptr, *clock = nullptr;
    double lines = 0, columns = 0;
    std::string source;
    // The order matters: field_of sets outbox, disk and clock before the later terms dereference
    // them, and the chain stops at the first failure, so why holds the reason for that one.
    if (!json_string(*j, "station", h.station, why) || !utc_field(*j, "time_utc", h.time_utc_ms, why) ||
        !json_number(*j, "columns", columns, why) || !json_number(*j, "lines_per_minute", lines, why) ||
        !optional_number(*j, "noise_floor_db", h.noise_floor_db, h.noise_floor_known, why) ||
        !field_of(*j, "outbox", outbox, json::value_t::object, why) ||
        !field_of(*j, "disk", disk, json::value_t::object, why) ||
        !field_of(*j, "clock", clock, json::value_t::object, why) ||
        !count_field(*outbox, "depth", h.outbox_depth, why) || !count_field(*outbox, "dropped", h.outbox_dropped, why) ||
        !flag_field(*disk, "logging", h.logging, why) || !flag_field(*disk, "held", h.log_held, why) ||
        !count_field(*disk, "dropped_lines", h.log_dropped, why) || !json_string(*clock, "source", source, why) ||
        !flag_field(*clock, "synchronised", h.clock.synchronised, why))
        return std::nullopt;
    // Null is accepted and leaves the -1 of a station without a column. A missing key enters the
    // branch on purpose, so that utc_field refuses it.
    if (auto it = j->find("last_column_utc"); it == j->end() || !it->is_null())
        if (!utc_field(*j, "last_column_utc", h.last_column_utc_ms, why)) return std::nullopt;
    if (std::string p = station_name_problem(h.station); !p.empty()) {
        why = "station name " + p;
        return std::nullopt;
    }
    // columns was read as a double, so it must be whole and in range before the cast to int64_t
    // below.
    if (!(columns >= 0 && columns == std::floor(columns) && columns < 1e15) || !(lines >= 0 && lines < 1e9)) {
        why = "columns or lines_per_minute out of range";
        return std::nullopt;
    }
    h.columns = static_cast<int64_t>(columns);
    h.lines_per_minute = lines;
    if (source != "pps" && source != "ntp" && source != "none" && source != "unknown") {
        why = "clock source \"" + source + "\" is none of pps, ntp, none, unknown";
        return std::nullopt;
    }
    h.clock.known = source != "unknown";
    h.clock.pps = source == "pps";
    bool est_known = false, max_known = false;
    if (!optional_number(*clock, "est_error_ms", h.clock.est_error_ms, est_known, why) ||
        !optional_number(*clock, "max_error_ms", h.clock.max_error_ms, max_known, why))
        return std::nullopt;
    // pps and ntp stand for a synchronised clock, none and unknown for one that is not. A message
    // with source "none" and synchronised true contradicts itself and is refused whole.
    if (h.clock.synchronised != (source == "pps" || source == "ntp")) {
        why = "clock synchronised and source disagree";
        return std::nullopt;
    }
    return h;
}

// steady_s must not run backwards from call to call: old entries are dropped from the front of
// recent, which works because it is in time order. An entry exactly kLinesMinuteS old is dropped.
void count_column(HealthTally& t, double steady_s, int64_t time_utc_ms, long lines) {
    if (t.first_column_s < 0) t.first_column_s = steady_s;
    t.last_column_utc_ms = time_utc_ms;
    ++t.columns;
    t.recent.emplace_back(steady_s, lines);
    while (!t.recent.empty() && t.recent.front().first <= steady_s - kLinesMinuteS) t.recent.pop_front();
}

double lines_per_minute(const HealthTally& t, double steady_s) {
    if (t.first_column_s < 0) return 0;
    long lines = 0;
    // Ages are checked again here because recent is pruned only when a column arrives. Once the
    // audio stops, the old entries remain but no longer count, and the rate falls to 0.
    for (const auto& [at, n] : t.recent)
        if (at > steady_s - kLinesMinuteS) lines += n;
    // A young station's count is scaled up: 45 lines in its first 30 s give 45 * 60 / 30 = 90. The
    // least span damps the first seconds: 5 lines after 3 s are divided by 10 s and give 30, not
    // 100.
    const double span = std::clamp(steady_s - t.first_column_s, kLinesLeastSpanS, kLinesMinuteS);
    return static_cast<double>(lines) * kLinesMinuteS / span;
}

// A true result has already moved the schedule on, so the caller must send then. A slightly late
// look keeps the rhythm: due at 20 and looked at 20.3, the next is due at 30. A look at 31 has
// missed that one too, so the next is 41.
bool take_health_due(HealthTally& t, double steady_s) {
    if (t.next_due_s >= 0 && steady_s < t.next_due_s) return false;
    // A late look (a long block, a stopped process) starts the count afresh.
    t.next_due_s = t.next_due_s >= 0 && steady_s < t.next_due_s + kHealthIntervalS ? t.next_due_s + kHealthIntervalS
                                                                                   : steady_s + kHealthIntervalS;
    return true;
}

// Joins three sources: the readings taken by read, the column tally and the link's outbox. It
// leaves the schedule alone. r.steady_s must come from the same clock as steady, since the rate
// compares it with the times in the tally.
StationHealth HealthPublisher::health_now() {
    const HealthReadings r = read();
    StationHealth h;
    h.station = station;
    h.time_utc_ms = r.time_utc_ms;
    h.last_column_utc_ms = tally.last_column_utc_ms;
    h.columns = tally.columns;
    h.lines_per_minute = lines_per_minute(tally, r.steady_s);
    h.noise_floor_db = r.noise_floor_db;
    h.noise_floor_known = r.noise_floor_known;
    const OutboxState box = link.outbox_state();
    h.outbox_depth = box.depth;
    h.outbox_dropped = box.dropped;
    h.logging = r.logging;
    h.log_held = r.log_held;
    h.log_dropped = r.log_dropped;
    h.clock = r.clock;
    return h;
}

// Shares next_due_s with take_column, so whichever comes first after the due time sends the
// message and the other waits for the next.
void HealthPublisher::tick() {
    if (take_health_due(tally, steady())) link.report_health(health_json(health_now()));
}

OutputNotice HealthPublisher::take_column(const Column& column, const std::vector<BearingRecord>& bearings) {
    const double now = steady();
    // Counted before the due check, so that a message sent from this column already includes it.
    count_column(tally, now, column.time_utc_ms, static_cast<long>(bearings.size()));
    if (take_health_due(tally, now)) link.report_health(health_json(health_now()));
    return {};
}
