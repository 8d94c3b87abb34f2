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
        bool stale;
        double missing_grew_s;
        const char* state;
    };
    const double now = 1000, stale_s = 60;
    const Case cases[] = {
        {"never heard", 0, false, -1e300, "silent"},
        {"sending", 500, false, -1e300, "live"},
        {"told as stale", 500, true, -1e300, "stale"},
        {"stale though it lost messages", 500, true, now - 1, "stale"},
        {"messages went missing just now", 500, false, now - 1, "losing"},
        {"the last loss a --stale span ago", 500, false, now - stale_s, "live"},
    };
    for (const Case& c : cases) {
        StationSeen seen;
        seen.missing_grew_s = c.missing_grew_s;
        EXPECT_EQ(station_state(c.bearings, c.stale, seen, now, stale_s), c.state) << c.what;
    }
}

// Through the tool's own counts: a loss marks the station for --stale seconds,
// staleness wins, and a station with no bearing yet is listed too.
TEST(MapHealth, FollowsTheToolsCounts) {
    FixTool t;
    t.options.stale_s = 30;
    for (const char* n : {"hill", "vale", "moor"}) t.stations[n] = StationInfo{n, 50, 8, 5.38};
    t.per_station = {{"hill", 120}, {"vale", 40}};
    t.last_heard = {{"hill", 99.5}, {"vale", 40}};
    MapServer m;
    auto health = [&](double now) { return json::parse(stations_health_json(m, t, now)); };

    json h = health(100);
    EXPECT_EQ(h["hill"]["state"], "live");
    EXPECT_EQ(h["hill"]["bearings"], 120);
    EXPECT_DOUBLE_EQ(h["hill"]["heard_s_ago"].get<double>(), 0.5);
    EXPECT_EQ(h["moor"]["state"], "silent");
    EXPECT_FALSE(h["moor"].contains("heard_s_ago"));
    EXPECT_EQ(h["vale"]["state"], "live");

    t.seqs.missing["hill"] = 3;  // three of hill's messages never came
    t.stale.insert("vale");      // and the tool has told vale as stale
    h = health(101);
    EXPECT_EQ(h["hill"]["state"], "losing");
    EXPECT_EQ(h["hill"]["missing"], 3);
    EXPECT_EQ(h["vale"]["state"], "stale");
    EXPECT_EQ(health(130)["hill"]["state"], "losing");
    EXPECT_EQ(health(131.5)["hill"]["state"], "live");  // no new loss for 30 s
    t.seqs.missing["hill"] = 4;
    EXPECT_EQ(health(132)["hill"]["state"], "losing");
    t.stale.clear();
    EXPECT_EQ(health(133)["vale"]["state"], "live");
}

}  // namespace
