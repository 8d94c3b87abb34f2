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

// The order of the tests decides: stale hides everything else, and silent hides warnings. With
// stale_s 60 and a count that grew at 1000, the state is "warning" at 1059 and, unless warned,
// "live" from 1060. The start value of missing_grew_s lies so far back that a station with nothing
// missing never passes this test.
std::string station_state(long bearings, bool heard, bool stale, bool warned, const StationSeen& seen, double now_s,
                          double stale_s) {
    if (stale) return "stale";
    if (bearings <= 0 && !heard) return "silent";
    return warned || now_s - seen.missing_grew_s < stale_s ? "warning" : "live";
}

// One entry is enough to turn a station that is neither stale nor silent to "warning".
std::vector<std::string> station_warnings(const HeardHealth& h) {
    std::vector<std::string> w;
    if (h.clock_unsynced) w.push_back("clock not synchronised");
    if (h.outbox_dropping) w.push_back("outbox full, bearings not sent");
    if (h.log_held) w.push_back("bearing log held");
    return w;
}

// Walks the tool's list of stations, so a name that is only in one of the other records gets no
// row. What a record lacks keeps its default, which later reads as zero bearings or never heard.
MapCopy map_copy(const FixTool& t, std::shared_ptr<const MapData> map, double now_s) {
    MapCopy copy;
    copy.map = std::move(map);
    copy.stale_s = t.options.stale_s;
    copy.now_s = now_s;
    std::map<std::string, StationCounts>& out = copy.stations;
    for (const auto& [name, s] : t.stations) {
        StationCounts& c = out[name];
        if (auto n = t.per_station.find(name); n != t.per_station.end()) c.bearings = n->second;
        if (auto m = t.seqs.missing.find(name); m != t.seqs.missing.end()) c.missing = m->second;
        if (auto h = t.last_heard.find(name); h != t.last_heard.end()) c.heard_s = h->second;
        c.stale = t.stale.count(name) > 0;
        if (auto own = t.health.find(name); own != t.health.end()) c.own = own->second;
        // Without a checked excess the error stays empty, and the JSON then leaves the key out
        // instead of showing 0.
        if (auto e = t.errors.find(name); e != t.errors.end() && e->second.excess_n > 0)
            c.bearing_error_deg = station_systematic_deg(e->second, t.options.settings);
    }
    return copy;
}

// The record seen_of has to outlive the call: growth is found by comparing with the copy handled
// before this one.
std::string stations_health_json(std::map<std::string, StationSeen>& seen_of, const MapCopy& c) {
    nlohmann::json health = nlohmann::json::object();
    for (const auto& [name, s] : c.stations) {
        StationSeen& seen = seen_of[name];
        // A station first seen with 5 missing counts as grown now, since its record starts at 0. A
        // count that falls only lowers the mark for the next comparison.
        if (s.missing > seen.missing) seen.missing_grew_s = c.now_s;
        seen.missing = s.missing;
        std::vector<std::string> warnings;
        if (s.own) warnings = station_warnings(*s.own);
        // Tested after the update above, so the push that finds the growth already carries the
        // warning.
        if (c.now_s - seen.missing_grew_s < c.stale_s) warnings.push_back("messages missing");
        nlohmann::json h = {{"state", station_state(s.bearings, s.heard_s.has_value(), s.stale, !warnings.empty(), seen,
                                                    c.now_s, c.stale_s)},
                            {"warnings", warnings},
                            {"bearings", s.bearings},
                            {"missing", s.missing}};
        // Rounded to a tenth, 12.34 to 12.3; a time heard later than the copy's now_s shows as 0.
        if (s.heard_s) h["heard_s_ago"] = std::round(std::max(0.0, c.now_s - *s.heard_s) * 10) / 10;
        if (s.bearing_error_deg) h["bearing_error_deg"] = std::round(*s.bearing_error_deg * 100) / 100;
        // These keys are absent until the station has sent a health message of its own, so a
        // reader of the JSON must not count on them.
        if (s.own) {
            const StationHealth& sh = s.own->health;
            h["lines_per_minute"] = std::round(sh.lines_per_minute * 10) / 10;
            if (sh.noise_floor_known) h["noise_floor_db"] = std::round(sh.noise_floor_db * 10) / 10;
            h["outbox_depth"] = sh.outbox_depth;
            h["clock"] = !sh.clock.known ? "unknown" : sh.clock.synchronised ? "synchronised" : "not synchronised";
        }
        health[name] = std::move(h);
    }
    return health.dump();
}

std::string map_event_data(std::map<std::string, StationSeen>& seen, const MapCopy& c) {
    nlohmann::json grabs = nlohmann::json::object();
    for (const auto& [name, n] : c.grabs) grabs[name] = n;
    // The parts are JSON text already and are joined as they are, which spares parsing a large map
    // again. Without a map the value is null.
    return R"({"map":)" + (c.map ? map_geojson(*c.map, true) : std::string("null")) + R"(,"health":)" +
           stations_health_json(seen, c) + R"(,"grabs":)" + grabs.dump() + "}";
}

MapServer::~MapServer() {
    // Closing makes take() return empty and so ends the pusher's loop. The join must come before
    // the members go, because the thread uses feed, copies and seen. The thread is not joinable
    // when the server was never started.
    copies.close();
    if (pusher.joinable()) pusher.join();
}

bool start_map_server(MapServer& m, const HttpAddress& address, std::string& why) {
    m.server = start_web_server(address, why);
    // The empty server then serves as the off switch: map_due stays false and take_grab does
    // nothing.
    if (!m.server) return false;
    const std::vector<WebPage>& pages = map_pages();
    serve_fixed(*m.server, "/", web_content_type(".html"), web_page("map.html", pages));
    for (const WebPage& p : pages)
        if (std::string(p.name) != "map.html") serve_fixed(*m.server, std::string("/") + p.name, web_content_type(p.name), p.body);
    serve_feed(*m.server, "/events", m.feed);
    // The thread holds m by reference, so m must stay where it is until its destructor. It alone
    // touches seen, which therefore needs no lock.
    m.pusher = std::thread([&m] {
        while (std::optional<MapCopy> c = m.copies.take())
            // Only the newest map matters to a browser that comes now.
            set_first_message(m.feed, feed_event("map", map_event_data(m.seen, *c)));
    });
    return true;
}

bool map_due(const MapServer& m, long fixes, double now_s) {
    // After a copy at 100.0 with 7 fixes, 100.6 is due only if the count is no longer 7, while
    // 101.0 is due anyway. A negative last_hand_s means nothing was handed yet.
    return m.server && (fixes != m.last_fixes || m.last_hand_s < 0 || now_s - m.last_hand_s >= kPushEveryS);
}

void hand_map(MapServer& m, MapCopy copy, long fixes) {
    m.last_fixes = fixes;
    m.last_hand_s = copy.now_s;
    // The images are counted on the loop too, so they are copied here and the map thread never
    // reads m.grabs.
    copy.grabs = m.grabs;
    m.copies.put(std::move(copy));
}

void take_grab(MapServer& m, const std::string& station, const std::string& png) {
    // The name becomes part of a served path, so it is checked before use.
    if (!m.server || !station_name_problem(station).empty()) return;
    serve_document(*m.server, "/grab/" + station + ".png", "image/png", png);
    // Raised after the image is handed to the server, so the count never announces one not yet
    // given. It does not make a map due by itself and goes out with the next copy.
    ++m.grabs[station];
}
