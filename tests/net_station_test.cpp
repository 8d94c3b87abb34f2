// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/column_flow.h"
#include "base/command_line.h"
#include "files/bearing_log.h"
#include "support/scenario.h"

namespace {

// A link that keeps what it is given.
struct FakeLink final : StationLink {
    // The records of all columns run together here; the messages below keep the columns apart.
    std::vector<StationInfo> infos;
    std::vector<BearingRecord> reports;
    std::vector<std::string> grabs;
    std::vector<std::string> messages;  // what the broker link would send, one a column
    long drops = 0;
    void announce(const StationInfo& info) override { infos.push_back(info); }
    bool publish_column(const std::vector<BearingRecord>& column) override {
        reports.insert(reports.end(), column.begin(), column.end());
        // The size is read before the message is added, so the sequence numbers run 0, 1, 2 within
        // the fixed run 7.
        messages.push_back(column_json(column, 7, static_cast<int64_t>(messages.size())));
        return true;
    }
    void publish_grab(const std::string& png) override { grabs.push_back(png); }
    // Tells the drops once and starts again from 0, so a test sets the number anew for each batch
    // of losses.
    long new_drops() override {
        const long d = drops;
        drops = 0;
        return d;
    }
    bool drain(double) override { return true; }
};

// Clarity 0.9876 and a ratio of 41.26 have more decimals than the log writes (0.988 and 41.3), so
// a comparison of lines also tests the rounding.
BearingRecord record(int64_t ms, double freq, float level, float bearing) {
    BearingRecord r;
    r.station = "hill";  // as the hand-over names every record
    r.time_utc_ms = ms;
    r.freq_hz = freq;
    r.level_db = level;
    r.bearing_deg = bearing;
    r.clarity = 0.9876f;
    r.snr_db = 41.26f;
    return r;
}

TEST(NetStation, PublishesTheLoggedLinesAndItsPlace) {
    Scenario s("SERVER=1 SR=5513");
    ASSERT_TRUE(s.started());
    FakeLink link;
    // The link and the place are set before open_outputs, which has to leave a publisher behind
    // for the calls below.
    s.st.link = &link;
    s.st.args.station = "hill";
    s.st.args.lat = 50.25;
    s.st.args.lon = -1.5;
    open_outputs(s.st);
    ASSERT_NE(s.st.publisher, nullptr);
    const Column column = column_of(s.st.analyzer, s.st.geometry);
    s.st.publisher->take_column(column, {record(1798068600125LL, 137115.137, -30.004f, 0.0f),
                                         record(1798068600125LL, 136307.571, -0.001f, 359.9f)});
    s.st.publisher->take_column(column, {record(1798068600218LL, 137115.14, -30.01f, 45.25f)});

    // Two columns were taken, but the station's place goes out a single time.
    ASSERT_EQ(link.infos.size(), 1u) << "announced once";
    EXPECT_EQ(link.infos[0].station, "hill");
    EXPECT_DOUBLE_EQ(link.infos[0].lat, 50.25);
    EXPECT_DOUBLE_EQ(link.infos[0].lon, -1.5);
    // The sample rate over 1024: 5513 / 1024 is about 5.3838 Hz.
    EXPECT_NEAR(link.infos[0].bin_width_hz, 5513.0 / 1024, 1e-4);
    ASSERT_EQ(link.reports.size(), 3u);
    ASSERT_EQ(link.messages.size(), 2u) << "one message per column";
    // What the fix tool makes of each message is the station's log lines, byte for byte.
    const std::vector<BearingRecord> recs = {record(1798068600125LL, 137115.137, -30.004f, 0.0f),
                                             record(1798068600125LL, 136307.571, -0.001f, 359.9f),
                                             record(1798068600218LL, 137115.14, -30.01f, 45.25f)};
    // Reads the messages from the given index on and joins their bearings. GoogleTest's fatal
    // checks work only in functions returning void, so a message that cannot be read is reported
    // and then skipped before it is dereferenced.
    auto read_back = [&](size_t from) {
        std::vector<BearingRecord> back;
        for (size_t i = from; i < link.messages.size(); ++i) {
            std::string why;
            const auto got = parse_bearing_message(link.messages[i], why);
            EXPECT_TRUE(got) << why;
            if (!got) continue;
            EXPECT_TRUE(got->column);
            EXPECT_EQ(got->station, "hill");
            // One message carries one time for all its bearings, which is why a column of two
            // times has to be split.
            for (const auto& b : got->bearings) EXPECT_EQ(b.time_utc_ms, got->bearings.front().time_utc_ms);
            back.insert(back.end(), got->bearings.begin(), got->bearings.end());
        }
        return back;
    };
    const std::vector<BearingRecord> back = read_back(0);
    ASSERT_EQ(back.size(), recs.size());
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(bearing_csv_line(back[i]), bearing_csv_line(recs[i]));

    // A column of more signals than one message carries, or of two times, goes as several messages.
    std::vector<BearingRecord> many;
    // Twice the limit and 5 more at one time, then one bearing a millisecond later: messages of
    // kMaxColumnBearings, kMaxColumnBearings, 5 and 1 bearings.
    for (size_t i = 0; i < 2 * kMaxColumnBearings + 5; ++i) many.push_back(record(1798068600125LL, 1000.0 + i, -30, 10));
    many.push_back(record(1798068600126LL, 137115.14, -30.01f, 45.25f));
    s.st.publisher->take_column(column, many);
    EXPECT_EQ(link.messages.size(), 2u + 4u);
    // Reading starts at 2, behind the messages of the first two columns; splitting must lose no
    // bearing.
    EXPECT_EQ(read_back(2).size(), many.size());
}

TEST(NetStation, WithoutALogTheMarginStillApplies) {
    Scenario s("SERVER=1 SR=5513");
    // The margin of the log is also the finder's threshold, so it has to reach the finder even
    // though no log is opened.
    s.st.args.log_snr_db = 25;
    std::string error;
    ASSERT_TRUE(open_log(s.st, error)) << error;
    EXPECT_FLOAT_EQ(s.st.finder.min_snr_db, 25);
    EXPECT_FALSE(s.st.log.on);
}

TEST(NetStation, DropsAreToldAtMostEveryTenSeconds) {
    Scenario s("SERVER=1 SR=5513");
    ASSERT_TRUE(s.started());
    FakeLink link;
    s.st.link = &link;
    s.st.args.station = "hill";
    open_outputs(s.st);
    // Each column at the clock's time, as the analysis stamps it.
    auto column = [&] {
        Column c = column_of(s.st.analyzer, s.st.geometry);
        c.clock_time = s.fake.now;
        return c;
    };
    // Starting up may already have written diagnostics, so lines are counted from here.
    const size_t before = s.fake.diagnostics.size();
    link.drops = 3;
    hand_over_column(s.st, column());
    // 5 s after the first report the two new drops bring no line. At 11 s they do, with their own
    // number and the total of 5: waiting must not lose them.
    link.drops = 2;
    s.fake.now += 5;
    hand_over_column(s.st, column());
    ASSERT_EQ(s.fake.diagnostics.size(), before + 1);
    EXPECT_NE(s.fake.diagnostics.back().find("3 bearings not sent (3 in all)"), std::string::npos)
        << s.fake.diagnostics.back();
    s.fake.now += 6;
    hand_over_column(s.st, column());
    ASSERT_EQ(s.fake.diagnostics.size(), before + 2);
    EXPECT_NE(s.fake.diagnostics.back().find("2 bearings not sent (5 in all)"), std::string::npos)
        << s.fake.diagnostics.back();
}

TEST(NetStation, CommandLine) {
    RunArgs a;
    std::string tail, error;
    // Values are taken both as the next word and after an equals sign, here with a negative
    // number. What is no option ends up in the tail.
    ASSERT_TRUE(parse_command_line({"--mqtt", "127.0.0.1:18830", "--lat", "50.1", "--lon=-8.5", "SR=5513"}, a, tail,
                                   error))
        << error;
    EXPECT_EQ(a.mqtt, "127.0.0.1:18830");
    EXPECT_DOUBLE_EQ(a.lat, 50.1);
    EXPECT_DOUBLE_EQ(a.lon, -8.5);
    EXPECT_EQ(tail, "SR=5513");
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // A broker needs both coordinates, so the latitude alone is refused as well. Errors in the
    // broker address come with the option's name in front, and the range of --lat is checked even
    // without --mqtt.
    const Case cases[] = {
        {{"--mqtt", "host"}, "--mqtt needs the station's place"},
        {{"--mqtt", "host", "--lat", "50"}, "--mqtt needs the station's place"},
        {{"--mqtt", "host:99999", "--lat", "50", "--lon", "8"}, "--mqtt: \"host:99999\""},
        {{"--mqtt", "[::1]:1883x", "--lat", "50", "--lon", "8"}, "--mqtt: \"[::1]:1883x\": port \"1883x\""},
        {{"--mqtt", "host", "--lat", "50", "--lon", "8", "--station", "west", "--mqtt-user", "north"},
         "--station \"west\" differs from the broker user \"north\""},
        {{"--lat", "91"}, "--lat: \"91\" is not degrees from -90 to 90"},
        {{"--lon", "east"}, "--lon: \"east\""},
    };
    for (const auto& c : cases) {
        RunArgs b;
        // Set for every case, so that the one with a broker user is judged by its station name.
        setenv("MORAVINE_MQTT_PASSWORD", "secret", 1);
        EXPECT_FALSE(parse_command_line(c.args, b, tail, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // Logged in, the station is its broker user unless named the same.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--mqtt", "host", "--lat", "50", "--lon", "8", "--mqtt-user", "north"},
          std::vector<std::string>{"--mqtt", "host", "--lat", "50", "--lon", "8", "--mqtt-user", "north", "--station", "north"}}) {
        RunArgs b;
        setenv("MORAVINE_MQTT_PASSWORD", "secret", 1);
        ASSERT_TRUE(parse_command_line(args, b, tail, error)) << error;
        // In the first case no station is given, and the name comes from the broker user.
        EXPECT_EQ(station_name(b), "north");
    }
    // The environment belongs to the whole process, so the variable is removed for the tests that
    // run later.
    unsetenv("MORAVINE_MQTT_PASSWORD");
}

}  // namespace
