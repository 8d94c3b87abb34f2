// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/messages.h"

#include "base/json_fields.h"

using nlohmann::json;

// Builds and takes apart the topics and the info message that stations exchange over the broker. A
// sender uses the topic builders and info_json; a receiver runs parse_topic and parse_info_json,
// which give nullopt for what they do not accept.
std::string bearing_topic(const std::string& station) { return kTopicRoot + station + "/bearing"; }
std::string info_topic(const std::string& station) { return kTopicRoot + station + "/info"; }
std::string grab_topic(const std::string& station) { return kTopicRoot + station + "/grab"; }

std::optional<TopicParts> parse_topic(std::string_view topic) {
    const std::string_view root = kTopicRoot;
    if (topic.substr(0, root.size()) != root) return std::nullopt;
    topic.remove_prefix(root.size());
    const size_t slash = topic.find('/');
    // A slash at 0 means an empty station name.
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    // "moravine/north/bearing" has become "north/bearing" here; the slash at 5 splits it into
    // "north" and "bearing".
    TopicParts p{std::string(topic.substr(0, slash)), std::string(topic.substr(slash + 1))};
    // kind is all that follows the first slash, so "bearing/x" is refused as well; so is the
    // "grab" of grab_topic.
    if (p.kind != "bearing" && p.kind != "info" && p.kind != "health") return std::nullopt;
    return p;
}

std::string info_json(const StationInfo& s) {
    json j = {{"station", s.station}, {"lat", s.lat}, {"lon", s.lon}, {"bin_width_hz", s.bin_width_hz}};
    // The range is left out when not told, and the reader then keeps its zeros.
    if (s.freq_high_hz > 0) {
        j["freq_low_hz"] = s.freq_low_hz;
        j["freq_high_hz"] = s.freq_high_hz;
    }
    return j.dump();
}

std::optional<StationInfo> parse_info_json(std::string_view text, std::string& why) {
    auto j = parse_json_object(text, why);
    if (!j) return std::nullopt;
    StationInfo s;
    // The chain stops at the first field that fails, so why names that one.
    if (!json_string(*j, "station", s.station, why) || !json_number(*j, "lat", s.lat, why) ||
        !json_number(*j, "lon", s.lon, why) || !json_number(*j, "bin_width_hz", s.bin_width_hz, why))
        return std::nullopt;
    // The range is optional, but a low end needs its high end; a high end alone is ignored.
    if (j->contains("freq_low_hz") &&
        (!json_number(*j, "freq_low_hz", s.freq_low_hz, why) || !json_number(*j, "freq_high_hz", s.freq_high_hz, why)))
        return std::nullopt;
    if (std::string p = station_name_problem(s.station); !p.empty()) {
        why = "station name " + p;
        return std::nullopt;
    }
    // Written as a negated "inside" test so that NaN, which fails every comparison, is refused
    // too.
    if (!(s.lat >= -90 && s.lat <= 90) || !(s.lon >= -180 && s.lon <= 180)) {
        why = "lat/lon outside -90..90 / -180..180";
        return std::nullopt;
    }
    if (!(s.bin_width_hz > 0 && s.bin_width_hz < 1e6)) {
        why = "bin_width_hz is not a positive width";
        return std::nullopt;
    }
    return s;
}
