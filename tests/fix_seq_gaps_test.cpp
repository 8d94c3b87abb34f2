// SPDX-License-Identifier: GPL-3.0-or-later
// Messages lost between the stations and the fix tool are counted from the
// stations' own numbering; resends are told apart from new messages.
#include <gtest/gtest.h>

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
