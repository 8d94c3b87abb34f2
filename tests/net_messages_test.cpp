// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/json_fields.h"
#include "net/messages.h"
#include "net/publish_queue.h"

namespace {

// A valid bearing without run or sequence number, which other tests copy and alter. Its values fit
// the decimals of the log line, so its CSV form can be written out in full below.
BearingRecord sample() {
    BearingRecord b;
    // The optional is dereferenced unchecked, so the text has to be a valid time with three
    // decimals of the second.
    b.time_utc_ms = *parse_utc_ms("2026-12-23T23:30:00.125Z");
    b.station = "hill-1";
    b.freq_hz = 137100.3;
    b.level_db = -30.2;
    b.bearing_deg = 359.9;
    b.clarity = 0.97;
    b.snr_db = 64.5;
    return b;
}

TEST(NetMessages, BearingSurvivesJsonAndCsv) {
    const BearingRecord b = sample();
    std::string why;
    const auto back = parse_bearing_json(bearing_json(b), why);
    ASSERT_TRUE(back) << why;
    // Records are compared by their log lines: what counts is that the line is the same after the
    // trip, not each bit of a double.
    EXPECT_EQ(bearing_csv_line(*back), bearing_csv_line(b));
    // Two decimals for frequency and level, one for bearing and signal to noise, three for
    // clarity. A change of these shows here first.
    EXPECT_EQ(bearing_csv_line(b), "2026-12-23T23:30:00.125Z,hill-1,137100.30,-30.20,359.9,0.970,64.5");
    // A sequence number of -1 marks a bearing that was sent without one.
    EXPECT_EQ(back->seq, -1);
    // Run and sequence number travel in the JSON form; the CSV line has no column for them, so
    // they are checked field by field.
    BearingRecord numbered = b;
    numbered.run = 1798068000000LL;
    numbered.seq = 41;
    const auto n = parse_bearing_json(bearing_json(numbered), why);
    ASSERT_TRUE(n) << why;
    EXPECT_EQ(n->run, 1798068000000LL);
    EXPECT_EQ(n->seq, 41);
    // A carriage return left over from a line ending in CR LF must not spoil the last field.
    const auto from_csv = parse_bearing_csv(bearing_csv_line(b) + "\r", why);
    ASSERT_TRUE(from_csv) << why;
    EXPECT_EQ(bearing_csv_line(*from_csv), bearing_csv_line(b));
}

TEST(NetMessages, RefusesWhatNoStationSends) {
    struct Case {
        const char* text;
        const char* why;
    };
    // The cases differ from a good message in one point each after the first three, which are not
    // objects at all. Bounds are tried just outside: 360.5 and -0.1 degrees, clarity 1.5, a
    // frequency of 0. The second 23:59:60 is refused although UTC has leap seconds. The last two
    // show that a sequence number needs a run beside it and must be whole.
    const Case cases[] = {
        {"", "not JSON"},
        {"{\"time_utc\":", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {R"({"station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "time_utc"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":"1","level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "freq_hz"},
        {R"({"time_utc":"2026-12-23 23:30:00","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "time_utc"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":360.5,"clarity":1,"snr_db":1})", "bearing_deg"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":-0.1,"clarity":1,"snr_db":1})", "bearing_deg"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":0,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "freq_hz"},
        {R"({"time_utc":"2026-02-30T00:00:00.000Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "time_utc"},
        {R"({"time_utc":"2026-12-23T23:59:60.000Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "time_utc"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1.5,"snr_db":1})", "clarity"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a/b","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})", "'/'"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1})", "snr_db"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1,"seq":3})", "\"seq\""},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1,"run":1,"seq":1.5})", "\"seq\""},
    };
    // The reason starts empty for each case, so a text left by the case before cannot satisfy the
    // check.
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(parse_bearing_json(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
    std::string why;
    // Six fields instead of seven. The lines after it have seven, one with a letter for the
    // bearing and one with a blank behind the number: a field must be a number to its last
    // character.
    EXPECT_FALSE(parse_bearing_csv("2026-12-23T23:30:00.125Z,a,1,2,3,0.5", why));
    EXPECT_FALSE(parse_bearing_csv("2026-12-23T23:30:00.125Z,a,1,2,x,0.5,3", why));
    EXPECT_NE(why.find("bearing_deg"), std::string::npos);
    EXPECT_FALSE(parse_bearing_csv("2026-12-23T23:30:00.125Z,a,1,2,3 ,0.5,3", why));
}

// A column's bearings in one message, and the single form beside it.
TEST(NetMessages, ColumnMessageCarriesTheLogLines) {
    std::vector<BearingRecord> column;
    // The steps give more decimals than the log keeps. Bearing 1 is 44.96 and is logged as 45.0,
    // bearing 7 is 314.72 and is logged as 314.7, so the message must round as the log does.
    for (int i = 0; i < 8; ++i) {
        BearingRecord b = sample();
        b.freq_hz += 20.25 * i;
        b.bearing_deg = 44.96 * i;
        column.push_back(b);
    }
    std::string why;
    // The run and the sequence number are given once for the whole column, and are expected back
    // on the message.
    const auto m = parse_bearing_message(column_json(column, 1798068000000LL, 12), why);
    ASSERT_TRUE(m) << why;
    EXPECT_TRUE(m->column);
    EXPECT_EQ(m->station, "hill-1");
    EXPECT_EQ(m->run, 1798068000000LL);
    EXPECT_EQ(m->seq, 12);
    ASSERT_EQ(m->bearings.size(), column.size());
    for (size_t i = 0; i < column.size(); ++i) {
        EXPECT_EQ(bearing_csv_line(m->bearings[i]), bearing_csv_line(column[i]));
        // The number belongs to the message; a bearing taken out of it keeps the -1 of an
        // unnumbered one.
        EXPECT_EQ(m->bearings[i].seq, -1) << "numbered as a whole";
    }
    // The same parser takes the single form and returns it as a list of one, with the column flag
    // off.
    const auto single = parse_bearing_message(bearing_json(column[3]), why);
    ASSERT_TRUE(single) << why;
    EXPECT_FALSE(single->column);
    ASSERT_EQ(single->bearings.size(), 1u);
    EXPECT_EQ(bearing_csv_line(single->bearings[0]), bearing_csv_line(column[3]));
    // A column of the most bearings one message carries stays within what a receiver takes.
    const std::vector<BearingRecord> full(kMaxColumnBearings, column[7]);
    const std::string big = column_json(full, 1, 0);
    EXPECT_LE(big.size(), kMaxBatchBytes);
    EXPECT_TRUE(parse_bearing_message(big, why)) << why;
}

TEST(NetMessages, RefusesColumnsNoStationSends) {
    // The object is left open here; each case that uses it adds its "bearings" and the closing
    // brace.
    const std::string head = R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","run":1,"seq":2,)";
    const std::string one = R"({"freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1})";
    struct Case {
        std::string text, why;
    };
    // A faulty second bearing refuses the whole message, the good first one included. Blanks are
    // legal in JSON, so the padded cases are wrong in nothing but length: the batch exceeds
    // kMaxBatchBytes by its head, and the single one is held to kMaxMessageBytes. The ten brackets
    // must be refused for their depth, not as a list element that is no object.
    const Case cases[] = {
        {head + R"("bearings":{}})", "not a list"},
        {head + R"("bearings":[1]})", "not an object"},
        {head + R"("bearings":[)" + one + R"(,{"freq_hz":1,"level_db":1,"bearing_deg":400,"clarity":1,"snr_db":1}]})",
         "bearing_deg"},
        {head + R"("bearings":[{"freq_hz":1}]})", "level_db"},
        {R"({"station":"a","bearings":[]})", "time_utc"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a/b","bearings":[)" + one + "]}", "'/'"},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","seq":1,"bearings":[]})", "\"seq\""},
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","bearings":[]})", "without bearings"},
        // a batch is longer than a single bearing, but not without bound ...
        {head + R"("bearings":[)" + std::string(kMaxBatchBytes, ' ') + "]}", "bytes"},
        // ... and a single bearing stays as short as ever
        {R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":1,"clarity":1,"snr_db":1)" +
             std::string(kMaxMessageBytes, ' ') + "}",
         "bytes"},
        {head + R"("bearings":[[[[[[[[[[]]]]]]]]]]})", "nested"},
    };
    for (const auto& c : cases) {
        std::string why;
        // Cut to 200 characters, as the padded cases would flood the output of a failure.
        EXPECT_FALSE(parse_bearing_message(c.text, why)) << c.text.substr(0, 200);
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text.substr(0, 200) << ": " << why;
    }
}

// 359.96 deg rounds to 360.0 at one decimal: north, read as 0 from older
// logs and stations, and written 0.0, so that a line read back is the line.
TEST(NetMessages, AFullTurnIsNorth) {
    // Exactly 360.0 is taken and turned into 0, while 360.5 is refused in the test of bad messages
    // above.
    std::string why;
    auto j = parse_bearing_json(
        R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":1,"level_db":1,"bearing_deg":360.0,"clarity":1,"snr_db":1})",
        why);
    ASSERT_TRUE(j) << why;
    EXPECT_EQ(j->bearing_deg, 0.0);
    auto c = parse_bearing_csv("2026-12-23T23:30:00.125Z,a,137000.00,-40.00,360.0,0.900,20.0", why);
    ASSERT_TRUE(c) << why;
    EXPECT_EQ(c->bearing_deg, 0.0);
    EXPECT_EQ(bearing_csv_line(*c), "2026-12-23T23:30:00.125Z,a,137000.00,-40.00,0.0,0.900,20.0");
    BearingRecord r = *c;
    // The rounding has to come before the wrap: 359.96 is below 360 and would pass a wrap
    // unchanged, only to be printed as 360.0.
    for (double deg : {359.96, 359.951, 359.999}) {
        r.bearing_deg = deg;
        EXPECT_EQ(bearing_csv_line(r), "2026-12-23T23:30:00.125Z,a,137000.00,-40.00,0.0,0.900,20.0") << deg;
        EXPECT_NE(bearing_json(r).find("\"bearing_deg\":0.0"), std::string::npos) << bearing_json(r);
    }
    r.bearing_deg = 359.94;
    // The other side of the edge: 359.94 rounds down to 359.9 and must not be turned to north.
    EXPECT_EQ(bearing_csv_line(r), "2026-12-23T23:30:00.125Z,a,137000.00,-40.00,359.9,0.900,20.0");
}

TEST(NetMessages, InfoRoundTripAndChecks) {
    // Filled by position, so a new field in the middle of StationInfo would shift these values.
    StationInfo s{"north", 51.5, -0.1, 5.383, 135500, 138269};
    std::string why;
    auto back = parse_info_json(info_json(s), why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->station, "north");
    // The place and the bin width must come back as the same doubles, not rounded as a bearing's
    // fields are.
    EXPECT_DOUBLE_EQ(back->lat, 51.5);
    EXPECT_DOUBLE_EQ(back->lon, -0.1);
    EXPECT_DOUBLE_EQ(back->bin_width_hz, 5.383);
    EXPECT_DOUBLE_EQ(back->freq_high_hz, 138269);
    // Latitude 91, a bin width of 0 and no bin width. Just the refusal is checked here, not the
    // reason given.
    EXPECT_FALSE(parse_info_json(R"({"station":"n","lat":91,"lon":0,"bin_width_hz":5})", why));
    EXPECT_FALSE(parse_info_json(R"({"station":"n","lat":1,"lon":0,"bin_width_hz":0})", why));
    EXPECT_FALSE(parse_info_json(R"({"station":"n","lat":1,"lon":0})", why));
}

TEST(NetMessages, StationNamesAndTopics) {
    // An empty string means that there is no problem. Letters outside ASCII are allowed.
    for (const char* good : {"hill-1", "Station_B", "a", "Øster"}) EXPECT_EQ(station_name_problem(good), "") << good;
    // In MQTT + and # are wildcards and / divides the levels of a topic; a comma or a line break
    // would split the line of the CSV log.
    for (const char* bad : {"", "a+b", "a#", "a/b", "a,b", "a\nb", "a\"b"}) EXPECT_NE(station_name_problem(bad), "") << bad;
    EXPECT_EQ(bearing_topic("hill"), "moravine/hill/bearing");
    EXPECT_EQ(info_topic("hill"), "moravine/hill/info");
    auto p = parse_topic("moravine/hill/info");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->station, "hill");
    EXPECT_EQ(p->kind, "info");
    // A topic needs exactly three levels: the fixed first one, a station that is not empty, and a
    // known kind.
    for (const char* bad : {"moravine/hill", "moravine//bearing", "other/hill/bearing", "moravine/hill/other",
                            "moravine/a/b/bearing"})
        EXPECT_FALSE(parse_topic(bad)) << bad;
}

TEST(NetMessages, BrokerAddresses) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // Without a port 1883 is taken. More than one colon without brackets means a bare IPv6
    // address, so in "fe80::2:1883" the end belongs to the host and the port is the default; a
    // port after such an address needs the brackets.
    for (const Case c : {Case{"localhost", "localhost", 1883}, Case{"127.0.0.1:18830", "127.0.0.1", 18830},
                         Case{"broker.example.org:1", "broker.example.org", 1}, Case{"[::1]:1884", "::1", 1884},
                         Case{"[::1]", "::1", 1883}, Case{"::1", "::1", 1883}, Case{"fe80::2:1883", "fe80::2:1883", 1883}}) {
        BrokerAddress b;
        EXPECT_EQ(parse_broker(c.text, b), "") << c.text;
        EXPECT_EQ(b.host, c.host);
        EXPECT_EQ(b.port, c.port);
    }
    // Ports run from 1 to 65535, so 0 and 65536 are the first wrong ones on each side. A colon
    // with nothing behind it is an error, not the default port, and a name in brackets is refused.
    for (const char* bad : {"", ":1883", "host:", "host:0", "host:65536", "host:12x", "a b", "[::1]:1883x", "[::1]1883",
                            "[::1", "[::1]:", "[]:1883", "[host]:1883"}) {
        BrokerAddress b;
        EXPECT_NE(parse_broker(bad, b), "") << bad;
    }
}

TEST(NetMessages, UtcTimes) {
    EXPECT_EQ(parse_utc_ms("1970-01-01T00:00:00.000Z"), 0);
    EXPECT_EQ(parse_utc_ms("2026-12-23T23:30:00.125Z"), 1798068600125LL);
    EXPECT_EQ(format_utc_ms(1798068600125LL), "2026-12-23T23:30:00.125Z");
    // The form is fixed: three decimals, a capital T and a closing Z. 2100 is no leap year, being
    // divisible by 100 but not by 400.
    for (const char* bad : {"2026-12-23T23:30:00Z", "2026-13-23T23:30:00.125Z", "2026-12-23T23:30:00.125",
                            "2026-12-23T24:30:00.125Z", "2026-12-23t23:30:00.125Z",
                            // times that do not exist are not carried into the next day or month
                            "2026-02-29T00:00:00.000Z", "2026-02-30T00:00:00.000Z", "2026-04-31T12:00:00.000Z",
                            "2100-02-29T00:00:00.000Z", "2026-12-31T23:59:60.000Z", "2026-12-00T00:00:00.000Z"})
        EXPECT_FALSE(parse_utc_ms(bad)) << bad;
    EXPECT_EQ(parse_utc_ms("2028-02-29T12:00:00.000Z"), 1835438400000LL);  // a leap day
    // 2000 is divisible by 400 and so has its 29 February, unlike 2100 above.
    EXPECT_EQ(parse_utc_ms("2000-02-29T00:00:00.000Z"), 951782400000LL);
    // One millisecond before 1798761600000, the start of 2027.
    EXPECT_EQ(parse_utc_ms("2026-12-31T23:59:59.999Z"), 1798761599999LL);
}

TEST(PublishQueue, BoundedAndCounted) {
    PublishQueue q;
    q.capacity = 3;
    // A message given without a count weighs one bearing, so three fit. The newcomers "3" and "4"
    // are dropped, and those already waiting stay.
    for (int i = 0; i < 5; ++i) queue_message(q, {std::to_string(i)});
    EXPECT_EQ(q.waiting.size(), 3u);
    EXPECT_EQ(q.dropped, 2);
    EXPECT_EQ(take_new_drops(q), 2);
    // Drops are told once: a second call gives what was added since the first, here nothing.
    EXPECT_EQ(take_new_drops(q), 0);
}

// The outbox holds bearings, whatever the columns they come in.
TEST(PublishQueue, BoundedInBearings) {
    PublishQueue q;
    q.capacity = 10;
    EXPECT_TRUE(queue_message(q, {"a", 8}));
    // 8 + 3 would exceed 10, so "b" is refused whole. "c" still fits afterwards, filling the queue
    // to exactly 10.
    EXPECT_FALSE(queue_message(q, {"b", 3}));
    EXPECT_TRUE(queue_message(q, {"c", 2}));
    EXPECT_EQ(q.dropped, 3) << "the bearings of the message that did not fit";
    q.connected = true;
    int mid = 0;
    hand_messages(q, [&](const OutMessage&, int& m) {
        m = ++mid;
        return true;
    });
    // Room is freed when a message is handed over, without waiting for its acknowledgement:
    // nothing has been acknowledged here.
    EXPECT_EQ(q.waiting_bearings, 0u);
    EXPECT_TRUE(queue_message(q, {"d", 10})) << "room again once the library took them";
}

TEST(PublishQueue, HandsInOrderWithinTheWindowOnlyWhileConnected) {
    PublishQueue q;
    q.max_handed = 2;
    for (int i = 0; i < 5; ++i) queue_message(q, {std::to_string(i)});
    std::vector<std::string> given;
    int next_mid = 1;
    bool accept = true;
    // Stands in for the library: a refusal returns false without giving a message id, an
    // acceptance notes the payload and numbers it from 1.
    auto publish = [&](const OutMessage& m, int& mid) {
        if (!accept) return false;
        given.push_back(m.payload);
        mid = next_mid++;
        return true;
    };
    hand_messages(q, publish);
    EXPECT_TRUE(given.empty()) << "not connected";
    q.connected = true;
    hand_messages(q, publish);
    EXPECT_EQ(given, (std::vector<std::string>{"0", "1"}));
    // Id 1 was payload "0". Its acknowledgement opens one place in the window of two, which "2"
    // can take.
    message_acknowledged(q, 1);
    message_acknowledged(q, 99);  // not ours: changes nothing
    accept = false;               // the library refuses: the message stays first in line
    hand_messages(q, publish);
    EXPECT_EQ(q.waiting.front().payload, "2");
    accept = true;
    hand_messages(q, publish);
    EXPECT_EQ(given, (std::vector<std::string>{"0", "1", "2"}));
    // "1" and "2" are still on their way. The count of sent messages goes by acknowledgements, so
    // it is 1 although three were handed over.
    EXPECT_EQ(q.handed.size(), 2u);
    EXPECT_EQ(q.sent, 1);
}

}  // namespace
