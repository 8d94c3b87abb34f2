// SPDX-License-Identifier: GPL-3.0-or-later
// The station's health message: its JSON and what a fix tool reads back, the
// rate and schedule it keeps, and the message the station sends as columns
// come and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/column_flow.h"
#include "support/scenario.h"

using nlohmann::json;

namespace {

// b's fields over a's, object by object.
void merge(json& a, const json& b) {
    // A nested object is merged field by field when a already has the key; anything else, null
    // included, replaces a's value. So {"clock":{"source":"pps"}} changes one clock field and
    // keeps the other three. The library's merge_patch would not do here, since it takes null as
    // an order to delete the key.
    for (const auto& [key, value] : b.items()) {
        if (value.is_object() && a.contains(key)) merge(a[key], value);
        else a[key] = value;
    }
}

StationHealth running() {
    StationHealth h;
    h.station = "hill";
    h.time_utc_ms = 1798071010000LL;
    h.last_column_utc_ms = 1798071009925LL;
    h.columns = 1234;
    h.lines_per_minute = 87.34;
    h.noise_floor_db = -96.54;
    h.noise_floor_known = true;
    // Filled by position: known, synchronised, estimated and maximum error in ms, why, pps. Two
    // neighbours of the same type swapped would still compile.
    h.clock = ClockSync{true, true, 0.512, 16.25, "", false};
    return h;
}

TEST(NetHealth, TheMessageSaysWhatTheStationKnowsAndNullWhatItDoesNot) {
    struct Case {
        const char* what;
        StationHealth health;
        const char* changes;  // to the running station's message, null included
    };
    StationHealth fresh;
    fresh.station = "hill";
    fresh.time_utc_ms = 1798070400000LL;
    // This text stays in the struct: the expected message has no field for it, and whole objects
    // are compared below.
    fresh.clock.why = "adjtimex: Operation not permitted";
    StationHealth pps = running();
    pps.clock.pps = true;
    StationHealth unsynced = running();
    // The kernel has answered but nothing holds the clock: the errors still go out as numbers,
    // unlike the nulls of the fresh station.
    unsynced.clock = ClockSync{true, false, 16000, 16000, "", false};
    StationHealth losing = running();
    losing.outbox_depth = 400000;
    losing.outbox_dropped = 1520;
    losing.logging = true;
    losing.log_held = true;
    losing.log_dropped = 331;
    // The running station's whole message; each case changes what it names.
    const json whole = json::parse(
        R"({"clock":{"est_error_ms":0.512,"max_error_ms":16.25,"source":"ntp","synchronised":true},"columns":1234,)"
        R"("disk":{"dropped_lines":0,"held":false,"logging":false},"last_column_utc":"2026-12-24T00:10:09.925Z",)"
        R"("lines_per_minute":87.3,"noise_floor_db":-96.5,"outbox":{"depth":0,"dropped":0},"station":"hill",)"
        R"("time_utc":"2026-12-24T00:10:10.000Z"})");
    const Case cases[] = {
        {"before the first column, no word from the kernel", fresh,
         R"({"clock":{"est_error_ms":null,"max_error_ms":null,"source":"unknown","synchronised":false},"columns":0,)"
         R"("last_column_utc":null,"lines_per_minute":0.0,"noise_floor_db":null,"time_utc":"2026-12-24T00:00:00.000Z"})"},
        {"running, NTP holds the clock", running(), "{}"},
        {"a pulse per second holds it", pps, R"({"clock":{"source":"pps"}})"},
        {"nothing holds it", unsynced,
         R"({"clock":{"est_error_ms":16000.0,"max_error_ms":16000.0,"source":"none","synchronised":false}})"},
        {"a full outbox and a held log", losing,
         R"({"disk":{"dropped_lines":331,"held":true,"logging":true},"outbox":{"depth":400000,"dropped":1520}})"},
    };
    // Equality of json objects goes by value, so neither the order of keys nor 16000 against
    // 16000.0 matters to the first check. The bytes are checked further down, by writing the
    // message again.
    for (const Case& c : cases) {
        const std::string text = health_json(c.health);
        json expected = whole;
        merge(expected, json::parse(c.changes));
        EXPECT_EQ(json::parse(text), expected) << c.what << ": " << text;
        // A fix tool reads back what the station said.
        std::string why;
        const auto back = parse_health_json(text, why);
        ASSERT_TRUE(back) << c.what << ": " << why;
        // Written again, what was read back must give the same bytes. Comparing the structs would
        // fail, as 87.34 comes back from the text as 87.3.
        EXPECT_EQ(health_json(*back), text) << c.what;
        // The message has one flag for two fields: a clock of unknown state reads back as not
        // synchronised.
        EXPECT_EQ(back->clock.synchronised, c.health.clock.known && c.health.clock.synchronised) << c.what;
        EXPECT_EQ(back->log_dropped, c.health.log_dropped) << c.what;
        EXPECT_EQ(back->last_column_utc_ms, c.health.last_column_utc_ms) << c.what;
    }
    EXPECT_EQ(health_topic("hill"), "moravine/hill/health");
    const auto topic = parse_topic("moravine/hill/health");
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->kind, "health");
}

TEST(NetHealth, AFixToolRefusesWhatNoStationSends) {
    const std::string good = health_json(running());
    // Each altered message starts from one the parser accepts and differs in one place, so a
    // refusal can be put down to that change.
    auto with = [&](const char* pointer, const json& value) {
        json j = json::parse(good);
        j[json::json_pointer(pointer)] = value;
        return j.dump();
    };
    auto without = [&](const char* key) {
        json j = json::parse(good);
        j.erase(key);
        return j.dump();
    };
    // The running station's source is "ntp", so synchronised false contradicts it although each
    // field is well formed by itself. The 5000 blanks must be refused for their length and not as
    // bad JSON, which the expected word tells apart.
    const struct {
        std::string text;
        const char* why;  // a word of the reason
    } cases[] = {
        {"not json", "JSON"},
        {"[1,2]", "object"},
        {without("outbox"), "outbox"},
        {without("time_utc"), "time_utc"},
        {with("/time_utc", "2026-02-30T00:00:00.000Z"), "time_utc"},
        {with("/last_column_utc", 5), "last_column_utc"},
        {with("/outbox/depth", -1), "depth"},
        {with("/outbox/dropped", 1.5), "dropped"},
        {with("/disk/held", "yes"), "held"},
        {with("/clock/source", "gps"), "source"},
        {with("/clock/synchronised", false), "disagree"},
        {with("/station", "a/b"), "station"},
        {with("/lines_per_minute", -3), "lines_per_minute"},
        {std::string(5000, ' '), "bytes"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(parse_health_json(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
}

TEST(NetHealth, LinesPerMinuteAndTheTenSecondSchedule) {
    HealthTally t;
    // A column every 0.1 s with one line each, from 100 s to 190 s of the steady clock.
    double now = 100;
    // The time carries on from call to call. Adding 0.1 again and again drifts slightly off the
    // round values; the 1e-9 keeps a sum that lands just under the limit from counting one column
    // too many.
    auto run_until = [&](double until) {
        for (; now < until - 1e-9; now += 0.1) count_column(t, now, 1798068600000LL + std::llround((now - 100) * 1000), 1);
    };
    const struct {
        double at;        // [s] columns up to here, then looked at
        double per_minute;
    } rates[] = {
        {105, 300},  // 5 s old: 50 lines taken over the least span of 10 s
        {130, 600},  // 30 s old: 300 lines in 30 s
        {190, 600},  // the last minute: 600 lines
    };
    // Over the 10 s span one line weighs 6 a minute, so a tolerance of 12 leaves room for two
    // lines at the window's edge.
    for (const auto& r : rates) {
        run_until(r.at);
        EXPECT_NEAR(lines_per_minute(t, now), r.per_minute, 12) << r.at;
    }
    // The columns stop: the minute empties.
    EXPECT_NEAR(lines_per_minute(t, 220), 300, 12);
    // At 220 s the last minute still held the columns from 160 s to 190 s, 300 lines. By 251 s the
    // last column, of 189.9 s, is over a minute old, so the rate is exactly 0.
    EXPECT_EQ(lines_per_minute(t, 251), 0);
    // 90 s of columns 0.1 s apart make 900, the last of them 89.9 s after the first.
    EXPECT_EQ(t.columns, 900);
    EXPECT_EQ(t.last_column_utc_ms, 1798068600000LL + 89900);

    HealthTally s;
    EXPECT_TRUE(take_health_due(s, 100)) << "the first look sends";
    EXPECT_FALSE(take_health_due(s, 109.9));
    EXPECT_TRUE(take_health_due(s, 110.05));
    // The look at 110.05 answered for 110, so the next turn stays at 120. Counted from the late
    // look it would be 120.05, and the look at 120 would fail.
    EXPECT_FALSE(take_health_due(s, 119.99)) << "every 10 s, not 10 s after a late look";
    EXPECT_TRUE(take_health_due(s, 120));
    EXPECT_TRUE(take_health_due(s, 175)) << "after a long stop";
    // The old schedule had a turn at 180; after the gap the next one is 185, and the missed turns
    // are not made up.
    EXPECT_FALSE(take_health_due(s, 184.9)) << "counted afresh from there";
    EXPECT_TRUE(take_health_due(s, 185));
}

// A link that keeps the health messages it is given.
struct HealthLink final : StationLink {
    std::vector<std::string> health;
    // Depth and dropped, as the message must report them. new_drops gives 0 here, so the 3 can
    // come from this state alone.
    OutboxState box{12, 3};
    void announce(const StationInfo&) override {}
    bool publish_column(const std::vector<BearingRecord>&) override { return true; }
    void publish_grab(const std::string&) override {}
    long new_drops() override { return 0; }
    bool drain(double) override { return true; }
    void report_health(const std::string& payload) override { health.push_back(payload); }
    OutboxState outbox_state() override { return box; }
};

TEST(NetHealth, TheStationSendsItAsColumnsComeAndAfterTheyStop) {
    Scenario s("SERVER=1 SR=5513");
    ASSERT_TRUE(s.started());
    HealthLink link;
    // The link, the station name and the fake clock state are set before open_outputs, after which
    // the health part must exist.
    s.st.link = &link;
    s.st.args.station = "hill";
    s.fake.sync = ClockSync{true, false, 16000, 16000, "", false};
    open_outputs(s.st);
    ASSERT_NE(s.st.health, nullptr);
    // Columns 0.1 s apart, each through the whole hand-over (the signal finder tracks the floor).
    const Column base = column_of(s.st.analyzer, s.st.geometry);
    // 10 log10(1e-8) is -80. With every bin equal nothing stands out from the floor, so the
    // columns count while no lines do.
    std::vector<float> power(base.band_power.size(), 1e-8f);  // -80 dB in every bin
    std::vector<float> zero(base.band_power.size(), 0.0f);
    Column column = base;
    column.band_power = power;
    column.band_direction_re = zero;
    column.band_direction_im = zero;
    // Column i is handed over 0.1 i seconds after the first, and the loop covers 25 s. The turns
    // at 0, 10 and 20 s fall on columns 0, 100 and 200.
    for (int i = 0; i < 250; ++i) {
        column.time_utc_ms = 1798068600000LL + 100 * i;
        hand_over_column(s.st, column);
        s.fake.steady += 0.1;
    }
    ASSERT_EQ(link.health.size(), 3u) << "at the first column, 10 s and 20 s later";
    std::string why;
    auto last = parse_health_json(link.health.back(), why);
    ASSERT_TRUE(last) << why;
    EXPECT_EQ(last->station, "hill");
    // Column 200 is the 201st: a column is counted before the message it sets off is written.
    EXPECT_EQ(last->columns, 201);
    EXPECT_EQ(last->last_column_utc_ms, 1798068600000LL + 100 * 200);
    ASSERT_TRUE(last->noise_floor_known);
    EXPECT_NEAR(last->noise_floor_db, -80, 0.5);
    EXPECT_FALSE(last->clock.synchronised);
    // The flag alone would also be false for a clock of unknown state; the source in the raw text
    // tells the two apart.
    EXPECT_EQ(json::parse(link.health.back())["clock"]["source"], "none");
    EXPECT_EQ(last->outbox_depth, 12);
    EXPECT_EQ(last->outbox_dropped, 3);
    EXPECT_FALSE(last->logging);

    // The audio stops: the loop's passes send it on, with the last column as it was.
    for (int pass = 0; pass < 40; ++pass) {
        // The passes run from 25 s to 64 s after the first column, one second apart. Turns at 30,
        // 40, 50 and 60 s add four messages to the three.
        tick_health(s.st);
        s.fake.steady += 1;
    }
    ASSERT_EQ(link.health.size(), 7u);
    last = parse_health_json(link.health.back(), why);
    ASSERT_TRUE(last) << why;
    EXPECT_EQ(last->columns, 250);
    EXPECT_EQ(last->last_column_utc_ms, 1798068600000LL + 100 * 249);
    EXPECT_EQ(last->lines_per_minute, 0) << "the columns carried no signal";
}

}  // namespace
