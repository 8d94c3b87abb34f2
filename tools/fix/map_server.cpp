// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/map_server.h"

#include <nlohmann/json.hpp>

#include "base/station_address.h"
#include "tools/fix/fix_outputs.h"

namespace {

// [s] a station that sent nothing for this long is quiet.
constexpr double kQuietS = 60;
// [s] the longest a change waits to reach the browsers.
constexpr double kPushEveryS = 1;

MapData map_data(const FixTool& t) {
    MapData m;
    m.stations = t.stations;
    for (const auto& [k, lines] : t.newest_lines) m.lines.insert(m.lines.end(), lines.begin(), lines.end());
    for (const auto& [k, f] : t.newest_fix) m.fixes.push_back(f);
    m.earlier = t.earlier;
    return m;
}

}  // namespace

std::string station_health(long count, double last_s, double now_s) {
    if (count <= 0) return "silent";
    return now_s - last_s <= kQuietS ? "live" : "quiet";
}

bool start_map_server(MapServer& m, const HttpAddress& address, std::string& why) {
    m.server = start_web_server(address, why);
    if (!m.server) return false;
    const std::vector<WebPage>& pages = map_pages();
    serve_fixed(*m.server, "/", web_content_type(".html"), web_page("map.html", pages));
    for (const WebPage& p : pages)
        if (std::string(p.name) != "map.html") serve_fixed(*m.server, std::string("/") + p.name, web_content_type(p.name), p.body);
    serve_feed(*m.server, "/events", m.feed);
    return true;
}

void push_map(MapServer& m, const FixTool& t, double now_s) {
    if (!m.server) return;
    const size_t fixes = static_cast<size_t>(t.counts.fixes);
    if (fixes == m.last_fixes && m.last_push_s >= 0 && now_s - m.last_push_s < kPushEveryS) return;
    m.last_fixes = fixes;
    m.last_push_s = now_s;
    nlohmann::json health = nlohmann::json::object();
    for (const auto& [name, s] : t.stations) {
        auto count = t.per_station.find(name);
        const long n = count == t.per_station.end() ? 0 : count->second;
        auto& h = m.heard[name];
        if (n != h.first) h = {n, now_s};
        health[name] = station_health(n, h.second, now_s);
    }
    nlohmann::json grabs = nlohmann::json::object();
    for (const auto& [name, n] : m.grabs) grabs[name] = n;
    const std::string map = map_geojson(map_data(t));
    std::string data = R"({"map":)" + nlohmann::json::parse(map).dump() + R"(,"health":)" + health.dump() +
                       R"(,"grabs":)" + grabs.dump() + "}";
    FeedMessage message = feed_event("map", data);
    // Only the newest map matters to a browser that comes now.
    set_first_message(m.feed, message);
}

void take_grab(MapServer& m, const std::string& station, const std::string& png) {
    if (!m.server || !station_name_problem(station).empty()) return;
    serve_document(*m.server, "/grab/" + station + ".png", "image/png", png);
    ++m.grabs[station];
}
