// SPDX-License-Identifier: GPL-3.0-or-later
// What stations say to each other through the broker: one bearing as a JSON
// message on moravine/<station>/bearing (its text is base/bearing_text.h's),
// and the station's place as a retained JSON message on
// moravine/<station>/info. Only the message texts live here; the transport is
// net/mosquitto/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bearing_text.h"
#include "base/format.h"
#include "base/station_address.h"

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
    std::string kind;  // "bearing", "info" or "health"
};
std::optional<TopicParts> parse_topic(std::string_view topic);

std::string info_json(const StationInfo& s);
// Messages come from anywhere on the broker: nullopt and the reason for
// anything that is not exactly what a station sends.
std::optional<StationInfo> parse_info_json(std::string_view text, std::string& why);
