// SPDX-License-Identifier: GPL-3.0-or-later
// The live map is built off the loop that takes the messages: the loop hands a
// copy and never waits; the map thread pushes the newest copy; a browser that
// does not read holds one map, not every one it missed.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tools/fix/map_server.h"
#include "tools/fix/newest_copy.h"

namespace {

using nlohmann::json;

TEST(NewestCopy, TheNewestReplacesOneNotTakenAndClosingHandsWhatIsLeft) {
    NewestCopy<int> c;
    c.put(1);
    c.put(2);
    EXPECT_EQ(c.take(), 2);
    EXPECT_EQ(c.replaced(), 1);
    // A taker waits for the next copy (no timeout, no polling): woken by put.
    std::optional<int> got;
    std::thread taker([&] { got = c.take(); });
    c.put(3);
    taker.join();
    EXPECT_EQ(got, 3);
    c.put(4);
    c.close();
    EXPECT_EQ(c.take(), 4) << "what was put before the close is still drawn";
    EXPECT_EQ(c.take(), std::nullopt);
}

// The data of the newest "map" event in a queue of feed messages.
std::optional<json> newest_map(const std::vector<FeedMessage>& messages) {
    std::optional<json> out;
    const std::string head = "event: map\ndata: ";
    for (const auto& m : messages)
        if (m->compare(0, head.size(), head) == 0) out = json::parse(m->substr(head.size()));
    return out;
}

// The maps a browser is pushed until one shows what the test waits for
// (each wait ends as soon as the map thread pushes; 20 s at most).
template <class F>
json map_when(MapServer& m, FeedClient& browser, F ready) {
    for (;;) {
        const std::optional<json> got = newest_map(next_messages(m.feed, browser, 20000));
        if (!got) {
            ADD_FAILURE() << "no map came";
            return json();
        }
        if (ready(*got)) return *got;
    }
}

struct Network {
    FixTool t;
    Network() {
        t.options.stale_s = 60;
        for (const char* n : {"hill", "vale", "moor"}) t.stations[n] = StationInfo{n, 50, 8, 5.38};
        t.per_station = {{"hill", 120}, {"vale", 40}};
        t.last_heard = {{"hill", 99}, {"vale", 90}};
    }
    void fix(double freq_hz) {
        Fix f;
        f.time_ms = 1798070400000;
        f.freq_hz = freq_hz;
        f.pos = {50.5, 8.5};
        f.err_major_km = 2;
        f.err_minor_km = 1;
        f.stations = {"hill", "vale", "moor"};
        f.confirmed = true;
        t.newest_fix[std::llround(freq_hz * 10)] = f;
        ++t.counts.fixes;
    }
    MapCopy copy(double now) { return map_copy(t, std::make_shared<const MapData>(map_data(t)), now); }
};

std::vector<double> fix_freqs(const json& map) {
    std::vector<double> out;
    for (const auto& f : map["map"]["features"])
        if (f["properties"]["kind"] == "fix") out.push_back(f["properties"]["freq_hz"]);
    return out;
}

TEST(MapServer, PushesTheNewestCopyToEveryBrowserOffTheLoop) {
    Network n;
    MapServer m;
    std::string why;
    ASSERT_TRUE(start_map_server(m, HttpAddress{"127.0.0.1", 0}, why)) << why;
    auto reader = join_feed(m.feed), stuck = join_feed(m.feed);
    ASSERT_TRUE(reader && stuck);

    // When the loop hands a copy: at once after a new fix, else once a second.
    EXPECT_TRUE(map_due(m, n.t.counts.fixes, 100)) << "nothing shown yet";
    hand_map(m, n.copy(100), n.t.counts.fixes);
    EXPECT_FALSE(map_due(m, n.t.counts.fixes, 100.5));
    EXPECT_TRUE(map_due(m, n.t.counts.fixes, 101));
    n.fix(137100);
    EXPECT_TRUE(map_due(m, n.t.counts.fixes, 100.1)) << "a new fix goes at once";

    json seen = map_when(m, *reader, [](const json&) { return true; });
    EXPECT_TRUE(fix_freqs(seen).empty());
    EXPECT_EQ(seen["health"]["hill"]["state"], "live");
    EXPECT_EQ(seen["health"]["moor"]["state"], "silent");

    // The tool moves on after the copy: the map shows the copy, not the tool.
    hand_map(m, n.copy(100.1), n.t.counts.fixes);
    n.fix(137200);
    n.t.seqs.missing["hill"] = 3;
    seen = map_when(m, *reader, [](const json& j) { return !fix_freqs(j).empty(); });
    EXPECT_EQ(fix_freqs(seen), std::vector<double>{137100});
    EXPECT_EQ(seen["health"]["hill"]["missing"], 0);

    // Many copies in a row: the browser that reads ends with the newest; the
    // one that never read holds a single map, the newest, not all it missed.
    for (int i = 0; i < 50; ++i) {
        n.t.per_station["hill"] = 1000 + i;
        hand_map(m, n.copy(102 + i), n.t.counts.fixes);
    }
    seen = map_when(m, *reader, [](const json& j) { return j["health"]["hill"]["bearings"] == 1049; });
    EXPECT_EQ(fix_freqs(seen), (std::vector<double>{137100, 137200}));
    EXPECT_EQ(seen["health"]["hill"]["missing"], 3);
    EXPECT_EQ(seen["health"]["hill"]["state"], "warning") << "messages went missing";
    const std::vector<FeedMessage> held = next_messages(m.feed, *stuck, 0);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(newest_map(held), seen);

    // Images count in the copy; a name that is no station's is ignored.
    take_grab(m, "hill", "PNG");
    take_grab(m, "a/b", "PNG");
    hand_map(m, n.copy(200), n.t.counts.fixes);
    seen = map_when(m, *reader, [](const json& j) { return !j["grabs"].empty(); });
    EXPECT_EQ(seen["grabs"], (json{{"hill", 1}}));
}

}  // namespace
