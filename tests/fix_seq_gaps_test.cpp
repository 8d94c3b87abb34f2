// SPDX-License-Identifier: GPL-3.0-or-later
// Messages lost between the stations and the fix tool are counted from the
// stations' own numbering; resends are told apart from new messages.
#include <gtest/gtest.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "tools/fix/fix_tool.h"
#include "tools/fix/seq_gaps.h"

namespace {

TEST(FixSeqGaps, AGapOfNIsNMissing) {
    struct Case {
        const char* what;
        std::vector<int64_t> seqs;
        long missing;
    };
    std::vector<int64_t> gap_of_37, reordered;
    for (int64_t s = 0; s < 1000; ++s)
        if (s < 400 || s >= 437) gap_of_37.push_back(s);
    for (int64_t s = 0; s < 200; s += 2) reordered.push_back(s);
    for (int64_t s = 1; s < 200; s += 2) reordered.push_back(s);
    const Case cases[] = {
        {"in order", {0, 1, 2, 3}, 0},
        {"a gap of 37", gap_of_37, 37},
        {"the gap filled late (a resend after a reconnect)", reordered, 0},
        {"joined in the middle of a run", {5000, 5001, 5003}, 1},
        {"two gaps", {0, 3, 4, 10}, 2 + 5},
    };
    for (const auto& c : cases) {
        SeqGaps g;
        for (int64_t s : c.seqs) g.arrive("hill", 1, s);
        EXPECT_EQ(g.total_missing(), c.missing) << c.what;
        EXPECT_EQ(g.missing["hill"], c.missing) << c.what;
    }
}

TEST(FixSeqGaps, RunsAndResendsOnTheWay) {
    FixTool t;
    auto bearing = [](int64_t run, int64_t seq) {
        BearingRecord b;
        b.time_utc_ms = 1798070401000;
        b.station = "hill";
        b.freq_hz = 137100;
        b.run = run;
        b.seq = seq;
        return b;
    };
    // A resend is no number of its own; a new run of the publisher starts its own count.
    for (int64_t s : {0, 1, 2, 2, 5}) receive_bearing(t, bearing(1, s), 100);
    for (int64_t s : {0, 1}) receive_bearing(t, bearing(2, s), 100);
    EXPECT_EQ(t.seqs.total_missing(), 2);
    // A station restarting again and again keeps only its newest runs counted.
    for (int64_t run = 10; run < 20; ++run) receive_bearing(t, bearing(run, 0), 100);
    EXPECT_LE(t.seqs.runs.size(), static_cast<size_t>(SeqGaps::kRunsKept));
    EXPECT_EQ(t.seqs.total_missing(), 2);
}

TEST(FixSeqGaps, ToldOnStderrAtMostEveryTenSecondsAndAtTheEnd) {
    FixTool t;
    auto bearing = [](int64_t seq) {
        BearingRecord b;
        b.time_utc_ms = 1798070401000;
        b.station = "hill";
        b.freq_hz = 137100;
        b.run = 1798070400000;
        b.seq = seq;
        return b;
    };
    receive_bearing(t, bearing(0), 100);
    receive_bearing(t, bearing(11), 100);
    EXPECT_EQ(missing_report(t, 100, false),
              "moravine-fix: 10 messages missing in the stations' numbering (hill 10): lost between the stations "
              "and this tool");
    receive_bearing(t, bearing(20), 105);
    EXPECT_EQ(missing_report(t, 105, false), "") << "told 5 s ago";
    EXPECT_NE(missing_report(t, 110, false).find("18 messages missing"), std::string::npos);
    EXPECT_EQ(missing_report(t, 200, true), "") << "nothing new";
    EXPECT_NE(summary_line(t).find(", 18 missing"), std::string::npos) << summary_line(t);
    EXPECT_NE(health_json(t, 1798070400000).find("\"missing\":18"), std::string::npos);
}

}  // namespace

TEST(FixSeqGaps, SilentStationsAreMarkedStaleOnceAndBackOnce) {
    FixTool t;
    t.options.stale_s = 60;
    BearingRecord b;
    b.time_utc_ms = 1798070401000;
    b.station = "hill";
    b.freq_hz = 137100;
    receive_bearing(t, b, 100);
    EXPECT_TRUE(stale_report(t, 159).empty());
    ASSERT_TRUE(next_stale_s(t));
    EXPECT_DOUBLE_EQ(*next_stale_s(t), 160);
    EXPECT_EQ(stale_report(t, 161), (std::vector<std::string>{"moravine-fix: station hill is stale: nothing heard for 61 s"}));
    EXPECT_TRUE(stale_report(t, 300).empty()) << "told once";
    EXPECT_FALSE(next_stale_s(t));
    EXPECT_NE(health_json(t, 1798070400000).find("\"stale\":true"), std::string::npos);
    receive_bearing(t, b, 301);
    EXPECT_EQ(stale_report(t, 301), (std::vector<std::string>{"moravine-fix: station hill is heard again"}));
}

namespace {

// The health messages of a station in turn, and what the fix tool tells of each.
TEST(FixStationHealth, EachChangeIsToldOnceAndTheStationIsFreshOnItsHealthAlone) {
    FixTool t;
    t.options.stale_s = 15;
    StationHealth h;
    h.station = "hill";
    h.time_utc_ms = 1798070400000;
    h.clock = ClockSync{true, false, 16000, 16000, "", false};
    auto send = [&](double now, bool retained = false) {
        std::vector<std::string> told;
        testing::internal::CaptureStderr();
        receive_message(t, health_topic("hill"), health_json(h), now, kNoClock, retained);
        std::string err = testing::internal::GetCapturedStderr();
        for (size_t at = 0; (at = err.find('\n')) != std::string::npos; err.erase(0, at + 1)) told.push_back(err.substr(0, at));
        return told;
    };
    const std::string clock_off = "moravine-fix: station hill: its clock is not synchronised: the times of its "
                                  "bearings are only as good as its PC clock";
    // Retained from before: told, but no sign of life.
    EXPECT_EQ(send(100, true), std::vector<std::string>{clock_off});
    EXPECT_FALSE(next_stale_s(t)) << "a retained message is no sign of life";
    EXPECT_TRUE(send(110).empty()) << "the same state is not told again";
    h.outbox_dropped = 40;
    h.log_held = true;
    h.log_dropped = 12;
    EXPECT_EQ(send(120), (std::vector<std::string>{
                             "moravine-fix: station hill: its outbox is full: 40 bearings not sent (40 in all); its log keeps them",
                             "moravine-fix: station hill: its bearing log is held (a full disk or its directory gone), 12 "
                             "lines dropped in all"}));
    h.outbox_dropped = 90;
    EXPECT_TRUE(send(130).empty()) << "still dropping: no new line";
    h.clock.synchronised = true;
    h.log_held = false;
    EXPECT_EQ(send(140), (std::vector<std::string>{"moravine-fix: station hill: its clock is synchronised again",
                                                   "moravine-fix: station hill: its bearing log is written again"}));
    // Heard on its health alone (no bearing ever): fresh, then stale when it stops.
    EXPECT_TRUE(stale_report(t, 150).empty());
    EXPECT_EQ(stale_report(t, 156), (std::vector<std::string>{"moravine-fix: station hill is stale: nothing heard for 16 s"}));
    const auto j = nlohmann::json::parse(health_json(t, 1798070460000));
    EXPECT_EQ(j["stations"]["hill"], (nlohmann::json{{"bearings", 0}, {"missing", 0}, {"stale", true}}))
        << "listed, though it sent no bearing; its health stays on its own topic";
    EXPECT_EQ(t.health.at("hill").health.outbox_dropped, 90);
    // A health message on another station's topic is refused.
    h.station = "dale";
    receive_message(t, health_topic("hill"), health_json(h), 160);
    EXPECT_EQ(t.counts.malformed, 1);
    EXPECT_FALSE(t.health.count("dale"));
}

}  // namespace

namespace {

// The tool's own health message holds for any size of network: a small one
// lists every station, a large one the stations with something to report,
// the worst first, and the message stays under 64 KiB (a broker set to
// max_packet_size 65536 disconnects a client that sends more).
TEST(FixToolHealth, ListsEveryStationOfASmallNetworkAndTheTroubledOnesOfALargeOne) {
    struct Case {
        const char* what;
        int stations, stale, missing;  // the first `stale` are stale, the last `missing` have messages missing
        size_t name_bytes;             // 0: "sNNNN"; else names of this length, of '\' (escaped twice as long)
        size_t listed;
    };
    const Case cases[] = {
        {"three quiet stations", 3, 0, 0, 0, 3},
        {"a network of exactly the listed size", 249, 1, 1, 0, 249},
        {"a thousand quiet stations", 1000, 0, 0, 0, 0},
        {"a thousand, some stale, some missing, some both", 1000, 10, 995, 0, 250},
        {"a thousand, a few in trouble", 1000, 7, 5, 0, 12},
        {"five thousand, all stale and missing, the longest names", 5000, 5000, 5000, 64, 250},
    };
    for (const Case& c : cases) {
        FixTool t;
        std::vector<std::string> names;
        for (int i = 0; i < c.stations; ++i) {
            std::string n(c.name_bytes, '\\');
            const std::string num = std::to_string(i);
            if (c.name_bytes) n.replace(0, num.size(), num);
            else n = "s" + std::string(4 - std::min<size_t>(4, num.size()), '0') + num;
            names.push_back(n);
            t.per_station[n] = 1000000000L + i;
            if (i < c.stale) t.stale.insert(n);
            if (i >= c.stations - c.missing) t.seqs.missing[n] = 1 + i;
        }
        t.health[names[0]];  // heard of its own health as well: listed once
        t.health["quiet"];   // heard only of its own health: one more station
        const int total = c.stations + 1;
        const std::string text = health_json(t, 1798070400000);
        const auto j = nlohmann::json::parse(text);
        EXPECT_LT(text.size(), 65536u) << c.what;
        EXPECT_EQ(j["station_count"], total) << c.what;
        EXPECT_EQ(j["stale_stations"], c.stale) << c.what;
        EXPECT_EQ(j["stations_with_missing"], c.missing) << c.what;
        const size_t listed = c.listed + (total <= 250 ? 1 : 0);  // a small network lists "quiet" too
        EXPECT_EQ(j["stations"].size(), listed) << c.what;
        EXPECT_EQ(j["stations_not_listed"], total - static_cast<long>(listed)) << c.what;
        for (const auto& [name, s] : j["stations"].items()) {
            ASSERT_TRUE(s.contains("bearings") && s.contains("missing") && s.contains("stale")) << c.what;
            EXPECT_EQ(s["stale"], t.stale.count(name) > 0) << c.what << ": " << name;
            const auto m = t.seqs.missing.find(name);
            EXPECT_EQ(s["missing"], m == t.seqs.missing.end() ? 0 : m->second) << c.what << ": " << name;
            if (total > 250) {
                EXPECT_TRUE(s["stale"] || s["missing"] > 0) << c.what << ": " << name << " has nothing to report";
            }
        }
        // The worst first: every stale station before any that is only missing
        // messages; among those, the most missing.
        if (j["stations"].size() == 250 && total > 250) {
            long stale_listed = 0, least_missing = LONG_MAX;
            for (const auto& [name, s] : j["stations"].items()) {
                stale_listed += s["stale"].get<bool>();
                if (!s["stale"]) least_missing = std::min(least_missing, s["missing"].get<long>());
            }
            EXPECT_EQ(stale_listed, std::min(c.stale, 250)) << c.what;
            for (int i = c.stale; i < c.stations; ++i)
                if (!j["stations"].contains(names[i]) && t.seqs.missing.count(names[i])) {
                    EXPECT_LE(t.seqs.missing[names[i]], least_missing) << c.what << ": " << names[i] << " left out";
                }
        }
    }
    // A small network's stations as they were: every field of each.
    FixTool t;
    t.per_station["hill"] = 120;
    t.seqs.missing["hill"] = 3;
    EXPECT_EQ(nlohmann::json::parse(health_json(t, 1798070400000))["stations"],
              (nlohmann::json{{"hill", {{"bearings", 120}, {"missing", 3}, {"stale", false}}}}));
}

}  // namespace
