// What stations say to each other through the broker: one bearing-log line as
// a JSON message on moravine/<station>/bearing, and the station's place as a
// retained JSON message on moravine/<station>/info. Only the message texts
// live here; the transport is net/mosquitto/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/station_address.h"
#include "dsp/signal_finder.h"

// One line of the bearing log.
struct BearingReport {
    std::string time_utc;   // ISO 8601 UTC with milliseconds and Z, as logged
    std::string station;    // the station's name
    double freq_hz = 0;     // displayed frequency [Hz]
    double level_db = 0;    // level in the read-out's scale [dB]
    double bearing_deg = 0; // true bearing [deg, 0..360)
    double clarity = 0;     // how clearly one direction dominates [0..1]
    double snr_db = 0;      // margin above the column's noise floor [dB]
    // The message's identity on the network (not a field of the log): one run
    // of the station's publisher and a number counting its bearings. QoS 1
    // delivers at least once; the receiver drops a run and number it has seen.
    int64_t run = 0;        // [ms since 1970] when the publisher started; 0 = not given
    int64_t seq = -1;       // 0, 1, 2, ... within the run; -1 = not given
};

// The station's identity and place, retained on the broker.
struct StationInfo {
    std::string station;
    double lat = 0;          // [deg] WGS84
    double lon = 0;          // [deg] WGS84
    double bin_width_hz = 0; // frequency resolution of its bearings [Hz per bin]
    double freq_low_hz = 0;  // displayed range [Hz]; 0 = not told
    double freq_high_hz = 0;
};

inline constexpr const char* kTopicRoot = "moravine/";

std::string bearing_topic(const std::string& station);
std::string info_topic(const std::string& station);
std::string grab_topic(const std::string& station);
// The station of a topic moravine/<station>/<kind>; nullopt for any other topic.
struct TopicParts {
    std::string station;
    std::string kind;  // "bearing" or "info"
};
std::optional<TopicParts> parse_topic(std::string_view topic);

std::string bearing_json(const BearingReport& b);
std::string info_json(const StationInfo& s);
// Messages come from anywhere on the broker: nullopt and the reason for
// anything that is not exactly what a station sends.
std::optional<BearingReport> parse_bearing_json(std::string_view text, std::string& why);
std::optional<StationInfo> parse_info_json(std::string_view text, std::string& why);

// A signal of a column as the station reports it.
BearingReport bearing_report(const BearingRecord& rec, const std::string& station);
// The report as a line of the bearing log (without the line end), exactly as the log writes it.
std::string bearing_csv_line(const BearingReport& b);
std::optional<BearingReport> parse_bearing_csv(std::string_view line, std::string& why);


// ISO 8601 UTC "YYYY-MM-DDTHH:MM:SS.mmmZ" <-> milliseconds since 1970.
std::optional<int64_t> parse_utc_ms(std::string_view text);
std::string format_utc_ms(int64_t ms);
