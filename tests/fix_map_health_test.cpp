// SPDX-License-Identifier: GPL-3.0-or-later
// The stations' health on the live map: the state each is coloured by, from
// what the fix tool counts of its messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/fix/map_server.h"

namespace {

using nlohmann::json;

TEST(MapHealth, StateOfAStation) {
    struct Case {
        const char* what;
        long bearings;
        bool heard, stale, warned;
        double missing_grew_s;
        const char* state;
    };
    const double now = 1000, stale_s = 60;
    const Case cases[] = {
        {"never heard", 0, false, false, false, -1e300, "silent"},
        {"its health heard, no signal", 0, true, false, false, -1e300, "live"},
        {"sending", 500, true, false, false, -1e300, "live"},
        {"told as stale", 500, true, true, false, -1e300, "stale"},
        {"stale though it warned", 500, true, true, true, now - 1, "stale"},
        {"a warning of its own", 500, true, false, true, -1e300, "warning"},
        {"messages went missing just now", 500, true, false, false, now - 1, "warning"},
        {"the last loss a --stale span ago", 500, true, false, false, now - stale_s, "live"},
    };
    for (const Case& c : cases) {
        StationSeen seen;
        seen.missing_grew_s = c.missing_grew_s;
        EXPECT_EQ(station_state(c.bearings, c.heard, c.stale, c.warned, seen, now, stale_s), c.state) << c.what;
    }
}

// Through the tool's own counts and the stations' own health messages: a loss
// marks the station for --stale seconds, staleness wins, a station's warnings
// are listed, and a station not heard yet is listed too.
TEST(MapHealth, FollowsTheToolsCountsAndTheStationsWord) {
    FixTool t;
    t.options.stale_s = 30;
    for (const char* n : {"hill", "vale", "moor", "fen"}) t.stations[n] = StationInfo{n, 50, 8, 5.38};
    t.per_station = {{"hill", 120}, {"vale", 40}};
    t.last_heard = {{"hill", 99.5}, {"vale", 40}};
    std::map<std::string, StationSeen> seen;
    auto health = [&](double now) { return json::parse(stations_health_json(seen, map_copy(t, nullptr, now))); };

    json h = health(100);
    EXPECT_EQ(h["hill"]["state"], "live");
    EXPECT_EQ(h["hill"]["bearings"], 120);
    EXPECT_DOUBLE_EQ(h["hill"]["heard_s_ago"].get<double>(), 0.5);
    EXPECT_EQ(h["moor"]["state"], "silent");
    EXPECT_FALSE(h["moor"].contains("heard_s_ago"));
    EXPECT_FALSE(h["moor"].contains("clock"));
    EXPECT_EQ(h["vale"]["state"], "live");

    t.seqs.missing["hill"] = 3;  // three of hill's messages never came
    t.stale.insert("vale");      // and the tool has told vale as stale
    h = health(101);
    EXPECT_EQ(h["hill"]["state"], "warning");
    EXPECT_EQ(h["hill"]["warnings"], json::array({"messages missing"}));
    EXPECT_EQ(h["hill"]["missing"], 3);
    EXPECT_EQ(h["vale"]["state"], "stale");
    EXPECT_EQ(health(130)["hill"]["state"], "warning");
    EXPECT_EQ(health(131.5)["hill"]["state"], "live");  // no new loss for 30 s
    t.seqs.missing["hill"] = 4;
    EXPECT_EQ(health(132)["hill"]["state"], "warning");
    t.stale.clear();
    EXPECT_EQ(health(133)["vale"]["state"], "live");

    // fen hears no signal but says how it is: alive, its clock adrift, its log held.
    HeardHealth& fen = t.health["fen"];
    fen.health.station = "fen";
    fen.health.lines_per_minute = 0;
    fen.health.noise_floor_db = -96.54;
    fen.health.noise_floor_known = true;
    fen.health.outbox_depth = 2;
    fen.health.clock.known = true;
    fen.clock_unsynced = true;
    fen.log_held = true;
    t.last_heard["fen"] = 133;
    h = health(134)["fen"];
    EXPECT_EQ(h["state"], "warning");
    EXPECT_EQ(h["warnings"], json::array({"clock not synchronised", "bearing log held"}));
    EXPECT_EQ(h["bearings"], 0);
    EXPECT_DOUBLE_EQ(h["noise_floor_db"].get<double>(), -96.5);
    EXPECT_EQ(h["outbox_depth"], 2);
    EXPECT_EQ(h["clock"], "not synchronised");
    fen.clock_unsynced = fen.log_held = false;
    fen.health.clock.synchronised = true;
    h = health(135)["fen"];
    EXPECT_EQ(h["state"], "live");
    EXPECT_EQ(h["clock"], "synchronised");
}

}  // namespace
