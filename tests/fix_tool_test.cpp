// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files/bearing_log.h"
#include "support/temp_dir.h"
#include "tools/fix/fix_tool.h"

namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string parse(std::vector<const char*> args, FixToolOptions& o) {
    args.insert(args.begin(), "moravine-fix");
    bool help = false;
    return parse_fix_options(static_cast<int>(args.size()), args.data(), o, help);
}

TEST(FixToolOptions, CommandLines) {
    FixToolOptions o;
    EXPECT_EQ(parse({"--mqtt", "127.0.0.1:18830", "--out", "f.csv", "--window=5", "--bearing-error", "1.5"}, o), "");
    EXPECT_EQ(o.mqtt, "127.0.0.1:18830");
    EXPECT_DOUBLE_EQ(o.settings.window_s, 5);
    EXPECT_DOUBLE_EQ(o.settings.systematic_deg, 1.5);
    FixToolOptions off;
    EXPECT_EQ(parse({"--logs", "a.csv", "b.csv", "--stations", "st.csv", "--png", "m.png"}, off), "");
    EXPECT_EQ(off.logs, (std::vector<std::string>{"a.csv", "b.csv"}));
    EXPECT_EQ(parse({"--mqtt", "h", "--out", "f", "--share", "2/3"}, o), "");
    EXPECT_EQ(o.share_k, 2);
    EXPECT_EQ(o.share_n, 3);
    EXPECT_EQ(parse({"--mqtt", "h", "--out", "f", "--confirm-stations", "4"}, o), "");
    EXPECT_EQ(o.settings.confirm_stations, 4);
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--out", "f.csv"}, "give either"},
        {{"--mqtt", "h", "--logs", "a", "--stations", "s", "--out", "f"}, "give either"},
        {{"--logs", "a.csv", "--out", "f"}, "--logs needs --stations"},
        {{"--mqtt", "h:0", "--out", "f"}, "--mqtt \"h:0\""},
        {{"--mqtt", "h", "--window", "0", "--out", "f"}, "--window \"0\""},
        {{"--mqtt", "h", "--window"}, "--window needs a value"},
        {{"--mqtt", "h", "--frobnicate", "--out", "f"}, "unknown option \"--frobnicate\""},
        {{"--mqtt", "h"}, "nothing to write"},
        {{"--mqtt", "h", "--id", "", "--out", "f"}, "--id is empty"},
        {{"--mqtt", "h", "--id", "a\nb", "--out", "f"}, "--id contains a control character"},
        {{"--mqtt", "[::1]:1883x", "--out", "f"}, "--mqtt \"[::1]:1883x\": port \"1883x\" is not 1..65535"},
        {{"--mqtt", "h", "--out", "f", "--share", "3/2"}, "--share \"3/2\" is not K/N"},
        {{"--mqtt", "h", "--out", "f", "--share", "0/2"}, "--share \"0/2\""},
        {{"--mqtt", "h", "--out", "f", "--share", "1.5/2"}, "--share \"1.5/2\""},
        {{"--mqtt", "h", "--out", "f", "--share", "2"}, "--share \"2\""},
        {{"--mqtt", "h", "--out", "f", "--confirm-stations", "2"}, "--confirm-stations \"2\" is not a number from 3"},
        {{"--mqtt", "h", "--out", "f", "--confirm-stations", "3.5"}, "--confirm-stations needs a whole number"},
    };
    for (const auto& c : cases) {
        FixToolOptions x;
        const std::string e = parse(c.args, x);
        EXPECT_NE(e.find(c.error), std::string::npos) << e;
    }
    const std::string long_id(70000, 'x');
    FixToolOptions x;
    EXPECT_EQ(parse({"--mqtt", "h", "--id", long_id.c_str(), "--out", "f"}, x), "--id is 70000 bytes long, more than 65535");
}

const char* kGood = R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":137100.0,"level_db":-30.0,"bearing_deg":45.0,"clarity":0.95,"snr_db":60.0,"run":1798068000000,"seq":7})";
// The next column, analysed within the same millisecond: same time and frequency, another number.
const char* kNext = R"({"time_utc":"2026-12-23T23:30:00.125Z","station":"a","freq_hz":137100.0,"level_db":-30.0,"bearing_deg":45.1,"clarity":0.95,"snr_db":60.0,"run":1798068000000,"seq":8})";

TEST(FixToolMessages, MalformedAreIgnoredAndCounted) {
    TempDir dir;
    FixTool t;
    t.options.record = dir.file("record.csv");
    ASSERT_EQ(open_fix_outputs(t), "");
    struct Case {
        const char* topic;
        const char* payload;
    };
    const Case bad[] = {
        {"moravine/a/bearing", "not json at all"},
        {"moravine/a/bearing", "{}"},
        {"moravine/b/bearing", kGood},  // another station's name on a's line
        {"moravine/a/info", R"({"station":"a","lat":"north","lon":0,"bin_width_hz":5})"},
        {"moravine/a/info", R"({"station":"z","lat":1,"lon":0,"bin_width_hz":5})"},
        {"moravine/a/status", kGood},
    };
    for (const auto& c : bad) receive_message(t, c.topic, c.payload, 0);
    EXPECT_EQ(t.counts.malformed, 6);
    EXPECT_EQ(t.counts.bearings, 0);
    receive_message(t, "moravine/a/info", R"({"station":"a","lat":50,"lon":8,"bin_width_hz":5.38})", 0);
    receive_message(t, "moravine/a/bearing", kGood, 0);
    receive_message(t, "moravine/a/bearing", kGood, 1);  // a QoS 1 resend
    receive_message(t, "moravine/a/bearing", kNext, 1);
    EXPECT_EQ(t.counts.malformed, 6);
    EXPECT_EQ(t.counts.bearings, 2);
    EXPECT_EQ(t.counts.duplicates, 1);
    EXPECT_EQ(t.stations.count("a"), 1u);
    close_fix_outputs(t);
    EXPECT_EQ(lines_of(read_text(t.options.record)),
              (std::vector<std::string>{kBearingLogHeader, "2026-12-23T23:30:00.125Z,a,137100.00,-30.00,45.0,0.950,60.0",
                                        "2026-12-23T23:30:00.125Z,a,137100.00,-30.00,45.1,0.950,60.0"}));
    EXPECT_NE(summary_line(t).find("6 malformed messages ignored"), std::string::npos) << summary_line(t);
}

// Columns of bearings in one message beside stations that still send one
// bearing a message; a resent column counts all its bearings once.
TEST(FixToolMessages, ColumnsAndSingleBearings) {
    TempDir dir;
    FixTool t;
    t.options.record = dir.file("record.csv");
    ASSERT_EQ(open_fix_outputs(t), "");
    receive_message(t, "moravine/a/info", R"({"station":"a","lat":50,"lon":8,"bin_width_hz":5.38})", 0);
    const std::string column =
        R"({"time_utc":"2026-12-23T23:30:00.250Z","station":"a","run":1798068000000,"seq":9,"bearings":[)"
        R"({"freq_hz":137100.0,"level_db":-30.0,"bearing_deg":45.2,"clarity":0.95,"snr_db":60.0},)"
        R"({"freq_hz":138000.5,"level_db":-41.5,"bearing_deg":300.0,"clarity":0.5,"snr_db":20.0}]})";
    receive_message(t, "moravine/a/bearing", kGood, 0);
    receive_message(t, "moravine/a/bearing", column, 0);
    receive_message(t, "moravine/a/bearing", column, 1);  // a QoS 1 resend
    receive_message(t, "moravine/b/bearing", column, 1);  // a's column on b's topic
    EXPECT_EQ(t.counts.bearings, 3);
    EXPECT_EQ(t.counts.duplicates, 2);
    EXPECT_EQ(t.counts.malformed, 1);
    EXPECT_EQ(t.seqs.total_missing(), 1) << "number 8 of the run never came";
    close_fix_outputs(t);
    EXPECT_EQ(lines_of(read_text(t.options.record)),
              (std::vector<std::string>{kBearingLogHeader, "2026-12-23T23:30:00.125Z,a,137100.00,-30.00,45.0,0.950,60.0",
                                        "2026-12-23T23:30:00.250Z,a,137100.00,-30.00,45.2,0.950,60.0",
                                        "2026-12-23T23:30:00.250Z,a,138000.50,-41.50,300.0,0.500,20.0"}));
}

// Three stations' logs of 30 s around a transmitter, fixed offline.
TEST(FixToolOffline, LogsToFixes) {
    TempDir dir;
    const LatLon target{50.3, 8.9};
    struct Site {
        const char* name;
        double from_deg, km;
    };
    const Site sites[] = {{"north", 10, 180}, {"west", 260, 250}, {"south", 170, 120}};
    std::ofstream st(dir.file("stations.csv"));
    st << "station,lat,lon,bin_width_hz\n";
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0, 0.5);
    std::vector<std::string> logs;
    for (const auto& s : sites) {
        const LatLon p = destination(target, s.from_deg, s.km);
        st << s.name << "," << p.lat << "," << p.lon << ",5.38\n";
        const double brg = initial_bearing_deg(p, target);
        logs.push_back(dir.file(std::string(s.name) + ".csv"));
        std::ofstream log(logs.back());
        log << kBearingLogHeader << "\n";
        for (int i = 0; i < 300; ++i) {
            BearingRecord b;
            b.time_utc_ms = 1798068600000LL + 100 * i;
            b.station = s.name;
            b.freq_hz = 137100.0 + noise(rng) * 0.2;
            b.level_db = -40;
            b.bearing_deg = wrap_bearing_deg(brg + noise(rng));
            b.clarity = 0.9;
            b.snr_db = 50;
            log << bearing_csv_line(b) << "\n";
            // A second signal on one station only: a bearing, never a fix.
            if (s.name == std::string("north")) {
                b.freq_hz = 136300;
                log << bearing_csv_line(b) << "\n";
            }
        }
        log << "garbage line\n";
    }
    st.close();
    FixTool t;
    t.options.logs = logs;
    t.options.stations_file = dir.file("stations.csv");
    t.options.out = dir.file("fixes.csv");
    t.options.geojson = dir.file("map.geojson");
    t.options.png = dir.file("map.png");
    ASSERT_EQ(open_fix_outputs(t), "");
    ASSERT_EQ(read_offline_inputs(t), "");
    EXPECT_EQ(t.counts.malformed, 3);
    const auto fixes = process_windows(t, 0, true);
    close_fix_outputs(t);
    ASSERT_EQ(fixes.size(), 3u);  // 30 s in windows of 10 s
    for (const Fix& f : fixes) {
        EXPECT_LT(distance_km(f.pos, target), 2.0);
        EXPECT_NEAR(f.freq_hz, 137100.0, 0.2);
        EXPECT_EQ(f.stations.size(), 3u);
        EXPECT_GT(f.err_major_km, distance_km(f.pos, target));  // the truth inside the ellipse's reach
    }
    const auto csv = lines_of(read_text(t.options.out));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_EQ(csv[0], kFixCsvHeader);
    EXPECT_EQ(csv[1], fix_csv_line(fixes[0]));
    EXPECT_NE(read_text(t.options.geojson).find("\"ellipse95\""), std::string::npos);
    EXPECT_EQ(read_text(t.options.png).substr(1, 3), "PNG");
}

// Two instances, each given half of the frequency range, fix between them
// every signal the tool fixes alone, each exactly once, and record every
// bearing once; a signal whose bearings straddle the edge of two bands is
// fixed whole by one of them.
TEST(FixToolShare, TwoSharesTogetherFixWhatOneFixesAlone) {
    const LatLon stations[] = {{50.0, 8.0}, {51.5, 10.5}, {49.0, 11.0}, {48.5, 7.5}};
    // The last signal wanders across the edge at 137400 Hz within each window.
    const double freqs[] = {137010, 137120, 137250, 137333, 137399.8};
    const LatLon targets[] = {{50.5, 9.0}, {49.5, 9.5}, {51.0, 8.5}, {48.0, 9.5}, {50.2, 12.0}};
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 0.7), wander(0, 0.3);
    std::vector<BearingRecord> all;
    for (int i = 0; i < 600; ++i)
        for (size_t s = 0; s < std::size(stations); ++s)
            for (size_t k = 0; k < std::size(freqs); ++k) {
                BearingRecord b;
                b.time_utc_ms = 1798068600000LL + 100 * i;
                b.station = "s" + std::to_string(s);
                b.freq_hz = freqs[k] + wander(rng);
                b.level_db = -40;
                b.bearing_deg = wrap_bearing_deg(initial_bearing_deg(stations[s], targets[k]) + noise(rng));
                b.clarity = 0.9;
                b.snr_db = 40;
                all.push_back(b);
            }
    EXPECT_NE(share_of(137399.6, 2), share_of(137400.2, 2));
    TempDir dir;
    auto run = [&](int k, int n) {
        auto t = std::make_unique<FixTool>();
        t->options.share_k = k;
        t->options.share_n = n;
        t->options.record = dir.file("record-" + std::to_string(k) + "-" + std::to_string(n) + ".csv");
        for (size_t s = 0; s < std::size(stations); ++s)
            t->stations["s" + std::to_string(s)] = {"s" + std::to_string(s), stations[s].lat, stations[s].lon, 5.38};
        EXPECT_EQ(open_fix_outputs(*t), "");
        for (const auto& b : all) receive_bearing(*t, b, 0);
        auto fixes = process_windows(*t, 0, true);
        close_fix_outputs(*t);
        return std::make_pair(std::move(t), fixes);
    };
    const auto [alone, fixes] = run(1, 1);
    const auto [first, fixes1] = run(1, 2);
    const auto [second, fixes2] = run(2, 2);
    ASSERT_EQ(fixes.size(), 6u * std::size(freqs));  // 60 s in windows of 10 s
    EXPECT_FALSE(fixes1.empty());
    EXPECT_FALSE(fixes2.empty());
    std::vector<Fix> both = fixes1;
    both.insert(both.end(), fixes2.begin(), fixes2.end());
    ASSERT_EQ(both.size(), fixes.size());
    for (const Fix& f : fixes) {
        const auto same = std::count_if(both.begin(), both.end(), [&](const Fix& g) {
            return g.time_ms == f.time_ms && g.freq_hz == f.freq_hz && g.stations == f.stations;
        });
        EXPECT_EQ(same, 1) << fix_csv_line(f);
    }
    // Each instance learns the stations' errors from its own signals, so the
    // weights differ while they are learnt: the fixes agree within their
    // ellipses, not to the bit.
    for (const Fix& g : both)
        for (const Fix& f : fixes)
            if (g.time_ms == f.time_ms && g.freq_hz == f.freq_hz) {
                EXPECT_LT(distance_km(g.pos, f.pos), std::max(f.err_major_km, g.err_major_km))
                    << fix_csv_line(f) << " / " << fix_csv_line(g);
            }
    // The records of the shares hold every bearing once.
    auto lines = [&](const FixTool& t) {
        auto l = lines_of(read_text(t.options.record));
        l.erase(l.begin());
        return l;
    };
    std::vector<std::string> together = lines(*first), own = lines(*alone);
    const auto more = lines(*second);
    together.insert(together.end(), more.begin(), more.end());
    std::sort(together.begin(), together.end());
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own.size(), all.size());
    EXPECT_EQ(together, own);

    // What each share learns of the stations it tells the other (twice: a
    // share's newer message replaces its older one): each then knows every
    // station's error from all the signals, as the tool alone does (closely:
    // here the shares learnt apart while their windows went by, and a fix
    // teaches only where it met the errors known then: a share that knew
    // fewer windows took its errors wider and let more fixes teach).
    for (int round = 0; round < 2; ++round) {
        for (const auto& [topic, payload] : share_messages(*first, 0)) EXPECT_EQ(receive_share_sums(*second, topic, payload), "");
        for (const auto& [topic, payload] : share_messages(*second, 0)) EXPECT_EQ(receive_share_sums(*first, topic, payload), "");
    }
    const FixSettings& settings = alone->options.settings;
    ASSERT_EQ(alone->errors.size(), std::size(stations));
    for (const auto& [name, e] : alone->errors)
        for (const FixTool* share : {first.get(), second.get()}) {
            const StationError& s = share->errors.at(name);
            EXPECT_NEAR(s.excess_n, e.excess_n, 0.3 * e.excess_n) << name;
            EXPECT_NEAR(s.drift_n, e.drift_n, 0.1 * e.drift_n + 1) << name;
            EXPECT_NEAR(s.scatter_dof, e.scatter_dof, 0) << name;
            // Within a fifth, or within the bearings' rounding for errors that small.
            EXPECT_NEAR(station_systematic_deg(s, settings), station_systematic_deg(e, settings),
                        std::max(0.2 * station_systematic_deg(e, settings), kRoundingDeg))
                << name;
        }
}

// A share takes only the messages of the other shares of its own division.
TEST(FixToolShare, OnlyTheOtherSharesOfTheSameDivisionCount) {
    FixTool t;
    t.options.share_k = 1;
    t.options.share_n = 2;
    const std::string good = R"({"station":"north","excess_ss":2.5,"excess_n":4,"drift_ss":1,"drift_n":3,"scatter_ss":9,"scatter_dof":30})";
    struct Case {
        const char* topic;
        std::string payload;
        const char* why;  // "" when taken
    };
    const Case cases[] = {
        {"moravine-fix/share/2-of-2/north", good, ""},
        {"moravine-fix/share/1-of-2/north", good, ""},  // our own, back from the broker: not counted
        {"moravine-fix/share/2-of-3/north", good, "another division"},
        {"moravine-fix/share/3-of-2/north", good, "not a share topic"},
        {"moravine-fix/share/02-of-2/north", good, "not a share topic"},
        {"moravine-fix/share/2-of-2/no+rth", good, "+"},
        {"moravine-fix/share/2-of-2/south", good, "another station"},
        {"moravine-fix/share/2-of-2/north", R"({"station":"north","excess_ss":1})", "no number excess_n"},
        {"moravine-fix/share/2-of-2/north", R"({"station":"north","excess_ss":1,"excess_n":-2,"drift_ss":1,"drift_n":3,"scatter_ss":9,"scatter_dof":30})", "bad excess_n"},
        {"moravine-fix/share/2-of-2/north", "[1,2]", "not a JSON object"},
    };
    for (const Case& c : cases) {
        const std::string why = receive_share_sums(t, c.topic, c.payload);
        if (std::string(c.why).empty())
            EXPECT_EQ(why, "") << c.topic;
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << c.topic << ": " << why;
    }
    // Share 2's message counted once, however often it came.
    ASSERT_EQ(t.errors.count("north"), 1u);
    EXPECT_EQ(t.errors.at("north").excess_n, 4);
    EXPECT_EQ(t.errors.at("north").peers.drift_n, 3);
    EXPECT_EQ(t.errors.count("south"), 0u);
    // A tool without --share learns from every signal itself: it takes none.
    FixTool alone;
    EXPECT_EQ(receive_share_sums(alone, "moravine-fix/share/2-of-2/north", good), "");
    EXPECT_EQ(alone.errors.count("north"), 0u);
    // What it tells the others is its own alone: nothing of north.
    for (const auto& [topic, payload] : share_messages(t, 0)) {
        EXPECT_EQ(topic, "moravine-fix/share/1-of-2/north");
        const auto j = nlohmann::json::parse(payload);
        EXPECT_EQ(j["excess_n"].get<double>(), 0);
        EXPECT_EQ(j["share"], "1/2");
    }
}

TEST(FixToolOffline, UnreadableInputsAreNamed) {
    TempDir dir;
    FixTool t;
    t.options.logs = {dir.file("missing.csv")};
    t.options.stations_file = dir.file("stations.csv");
    std::ofstream(dir.file("stations.csv")) << "station,lat,lon,bin_width_hz\n";
    EXPECT_EQ(read_offline_inputs(t), dir.file("missing.csv") + ": No such file or directory");
    FixTool u;
    u.options.out = dir.file("no/dir/fixes.csv");
    EXPECT_EQ(open_fix_outputs(u), dir.file("no/dir/fixes.csv") + ": No such file or directory");
}

}  // namespace
