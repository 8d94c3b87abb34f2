// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/map_server.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/station_address.h"
#include "tools/fix/fix_outputs.h"

namespace {

// [s] the longest a change waits to reach the browsers.
constexpr double kPushEveryS = 1;

}  // namespace

std::string station_state(long bearings, bool heard, bool stale, bool warned, const StationSeen& seen, double now_s,
                          double stale_s) {
    if (stale) return "stale";
    if (bearings <= 0 && !heard) return "silent";
    return warned || now_s - seen.missing_grew_s < stale_s ? "warning" : "live";
}

std::vector<std::string> station_warnings(const HeardHealth& h) {
    std::vector<std::string> w;
    if (h.clock_unsynced) w.push_back("clock not synchronised");
    if (h.outbox_dropping) w.push_back("outbox full, bearings not sent");
    if (h.log_held) w.push_back("bearing log held");
    return w;
}

std::string stations_health_json(MapServer& m, const FixTool& t, double now_s) {
    nlohmann::json health = nlohmann::json::object();
    for (const auto& [name, s] : t.stations) {
        auto count = t.per_station.find(name);
        const long n = count == t.per_station.end() ? 0 : count->second;
        auto lost = t.seqs.missing.find(name);
        const long missing = lost == t.seqs.missing.end() ? 0 : lost->second;
        StationSeen& seen = m.seen[name];
        if (missing > seen.missing) seen.missing_grew_s = now_s;
        seen.missing = missing;
        const auto own = t.health.find(name);
        std::vector<std::string> warnings;
        if (own != t.health.end()) warnings = station_warnings(own->second);
        if (now_s - seen.missing_grew_s < t.options.stale_s) warnings.push_back("messages missing");
        const auto heard = t.last_heard.find(name);
        nlohmann::json h = {{"state", station_state(n, heard != t.last_heard.end(), t.stale.count(name) > 0,
                                                    !warnings.empty(), seen, now_s, t.options.stale_s)},
                            {"warnings", warnings},
                            {"bearings", n},
                            {"missing", missing}};
        if (heard != t.last_heard.end())
            h["heard_s_ago"] = std::round(std::max(0.0, now_s - heard->second) * 10) / 10;
        if (auto e = t.errors.find(name); e != t.errors.end() && e->second.excess_n > 0)
            h["bearing_error_deg"] = std::round(station_systematic_deg(e->second, t.options.settings) * 100) / 100;
        if (own != t.health.end()) {
            const StationHealth& sh = own->second.health;
            h["lines_per_minute"] = std::round(sh.lines_per_minute * 10) / 10;
            if (sh.noise_floor_known) h["noise_floor_db"] = std::round(sh.noise_floor_db * 10) / 10;
            h["outbox_depth"] = sh.outbox_depth;
            h["clock"] = !sh.clock.known ? "unknown" : sh.clock.synchronised ? "synchronised" : "not synchronised";
        }
        health[name] = std::move(h);
    }
    return health.dump();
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
    const std::string health = stations_health_json(m, t, now_s);
    nlohmann::json grabs = nlohmann::json::object();
    for (const auto& [name, n] : m.grabs) grabs[name] = n;
    const std::string map = map_geojson(map_data(t));
    std::string data = R"({"map":)" + nlohmann::json::parse(map).dump() + R"(,"health":)" + health +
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
