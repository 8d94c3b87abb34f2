// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <GeographicLib/Geodesic.hpp>

#include "support/fix_ellipse.h"
#include "tools/fix/fix_solver.h"

namespace {

constexpr double kRad = M_PI / 180;

// A station at distance and bearing from the target, looking at it (plus error).
StationLine looking_at(const std::string& name, LatLon target, double from_deg, double km, double error_deg = 0,
                       double spread_deg = 0, int count = 1) {
    StationLine l;
    l.station = name;
    l.place = destination(target, from_deg, km);
    l.mean_deg = wrap_bearing_deg(initial_bearing_deg(l.place, target) + error_deg);
    l.spread_deg = spread_deg;
    l.count = count;
    return l;
}


TEST(FixSolver, ExactBearingsMeetAtTheTransmitter) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> lat(-60, 60), lon(-180, 180), dir(0, 360), km(100, 400);
    for (int n : {2, 3, 5}) {
        for (int trial = 0; trial < 200; ++trial) {
            const LatLon t{lat(rng), lon(rng)};
            std::vector<StationLine> lines;
            const double first = dir(rng);
            for (int i = 0; i < n; ++i) lines.push_back(looking_at("s" + std::to_string(i), t, first + 360.0 * i / n + 20 * (i % 2), km(rng)));
            const FixOutcome o = solve_fix(lines, FixSettings{});
            ASSERT_TRUE(o.fix) << o.reason;
            ASSERT_LT(distance_km(o.fix->pos, t), 1e-3) << n << " stations";
            ASSERT_EQ(o.fix->stations.size(), static_cast<size_t>(n));
        }
    }
}

// Noise-free bearings on a network about 1,000 km across, taken straight from
// GeographicLib's WGS84 azimuths: the fix lands on the transmitter, inside the
// network and outside it (a sphere would be off by kilometres here).
TEST(FixSolver, NoiseFreeWgs84BearingsFixWithin50Metres) {
    const auto& wgs84 = GeographicLib::Geodesic::WGS84();
    const LatLon stations[] = {{54.5, 9.5}, {47.5, 7.0}, {48.0, 16.5}, {52.0, 1.0}, {43.5, 11.0}};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> lat(41, 58), lon(-3, 22);
    double worst = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const LatLon t{lat(rng), lon(rng)};
        const int n = 2 + trial % 4;
        std::vector<StationLine> lines;
        for (int i = 0; i < n; ++i) {
            double azi1, azi2;
            wgs84.Inverse(stations[i].lat, stations[i].lon, t.lat, t.lon, azi1, azi2);
            StationLine l;
            l.station = "s" + std::to_string(i);
            l.place = stations[i];
            l.mean_deg = wrap_bearing_deg(azi1);
            l.count = 10;
            lines.push_back(l);
        }
        const FixOutcome o = solve_fix(lines, FixSettings{});
        if (!o.fix) {
            // Only a transmitter on the line through two stations has no crossing.
            ASSERT_EQ(n, 2) << o.reason;
            continue;
        }
        double s12;
        wgs84.Inverse(o.fix->pos.lat, o.fix->pos.lon, t.lat, t.lon, s12);
        worst = std::max(worst, s12 / 1000);
    }
    EXPECT_LT(worst, 0.05);
    // A large network: the fit starts from the crossings of a few of its
    // lines, and ends where all of them meet.
    worst = 0;
    for (int trial = 0; trial < 20; ++trial) {
        const LatLon t{lat(rng), lon(rng)};
        std::vector<StationLine> lines;
        for (int i = 0; i < 80; ++i) {
            StationLine l;
            l.station = "s" + std::to_string(i);
            l.place = {lat(rng), lon(rng)};
            double azi1, azi2;
            wgs84.Inverse(l.place.lat, l.place.lon, t.lat, t.lon, azi1, azi2);
            l.mean_deg = wrap_bearing_deg(azi1);
            l.count = 10;
            lines.push_back(l);
        }
        const FixOutcome o = solve_fix(lines, FixSettings{});
        ASSERT_TRUE(o.fix) << o.reason;
        EXPECT_EQ(o.fix->stations.size(), lines.size());
        double s12;
        wgs84.Inverse(o.fix->pos.lat, o.fix->pos.lon, t.lat, t.lon, s12);
        worst = std::max(worst, s12 / 1000);
    }
    EXPECT_LT(worst, 0.05);
}

// The 95 % ellipse holds the truth about 95 % of the time when the bearing
// errors are what the settings say they are.
TEST(FixSolver, EllipseCoversNinetyFivePercent) {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 1.5);
    FixSettings s;
    s.systematic_deg = 1.5;
    const LatLon t{50.1, 8.6};
    for (int n : {2, 3}) {
        int in = 0, made = 0;
        for (int trial = 0; trial < 2000; ++trial) {
            std::vector<StationLine> lines = {looking_at("a", t, 200, 150, noise(rng)),
                                              looking_at("b", t, 300, 250, noise(rng))};
            if (n == 3) lines.push_back(looking_at("c", t, 80, 120, noise(rng)));
            const FixOutcome o = solve_fix(lines, s);
            if (!o.fix) continue;
            ++made;
            in += inside_ellipse(*o.fix, t);
        }
        ASSERT_GT(made, 1990);
        const double coverage = static_cast<double>(in) / made;
        EXPECT_GT(coverage, 0.93) << n << " stations";
        // With three stations the ellipse may grow with the residuals, never shrink.
        EXPECT_LT(coverage, n == 2 ? 0.97 : 0.995) << n << " stations";
    }
}

TEST(FixSolver, EllipseLiesAcrossTheWeakerBearing) {
    // Station a looks north from the south, b east from the west; a's bearing
    // is the uncertain one, so the position is uncertain east-west.
    FixSettings s;
    s.systematic_deg = 0;
    const LatLon t{45, 10};
    const std::vector<StationLine> lines = {looking_at("a", t, 180, 100, 0, 4.0, 16),
                                            looking_at("b", t, 270, 100, 0, 0.4, 16)};
    const FixOutcome o = solve_fix(lines, s);
    ASSERT_TRUE(o.fix) << o.reason;
    EXPECT_NEAR(o.fix->err_azimuth_deg, 90, 1.0);
    // The spread of 16 bearings is itself uncertain: widened by Student's t for 15 degrees of freedom.
    const double t15 = std::sqrt(15.0 / 13.0);
    EXPECT_NEAR(o.fix->err_major_km, 2.4477 * 100 * (4.0 / 4) * t15 * kRad, 0.05);
    EXPECT_NEAR(o.fix->err_minor_km, 2.4477 * 100 * (0.4 / 4) * t15 * kRad, 0.01);
}

// Residuals of a fix weighted with one set of errors, judged against
// another, give the chi-square of the fix those other errors make: a line
// the fix followed little is not blamed for the others' errors.
TEST(FixSolver, ResidualsJudgedAgainstOtherErrorsAsIfFixedWithThem) {
    const LatLon tx{50.5, 9.0};
    const std::vector<double> errors_deg = {0.3, -0.4, 0.5, 0.2};
    const std::vector<std::vector<double>> sigmas = {
        {0.2, 1.0, 0.2, 0.2}, {0.1, 0.1, 2.0, 0.1}, {0.3, 0.3, 0.3, 0.3}, {2.0, 0.1, 0.5, 1.0}};
    for (int n : {3, 4}) {
        std::vector<StationLine> lines;
        for (int i = 0; i < n; ++i) lines.push_back(looking_at("s" + std::to_string(i), tx, 90.0 * i + 20, 150 + 40 * i, errors_deg[i]));
        for (const auto& fitted : sigmas)
            for (const auto& judged : sigmas) {
                std::vector<StationLine> a = lines, b = lines;
                std::vector<double> var;
                for (int i = 0; i < n; ++i) {
                    a[i].sigma_deg = fitted[i];
                    b[i].sigma_deg = judged[i];
                    var.push_back(judged[i] * judged[i]);
                }
                const FixOutcome oa = solve_fix(a, FixSettings{}), ob = solve_fix(b, FixSettings{});
                ASSERT_TRUE(oa.fix && ob.fix);
                const double expected = ob.fix->residual * (n - 2);
                EXPECT_NEAR(reweighted_chi2(oa, oa.residual_deg, var), expected, 0.02 * expected + 1e-4)
                    << n << " stations, fitted with " << fitted[0] << " " << fitted[1] << ", judged with " << judged[0]
                    << " " << judged[1];
            }
    }
}

// One transmitter's fixes of two windows agree within their ellipses: far
// along the major axis, much less far across it.
TEST(FixSolver, FixesAgreeWithinTheirEllipses) {
    struct Case {
        double azimuth_deg, east_km, north_km;
        bool agree;
    };
    // Two ellipses of 20 x 5 km: sigma 8.2 x 2.0 km each, 11.6 x 2.9 km together.
    const Case cases[] = {
        {90, 0, 0, true},  {90, 25, 0, true},   {90, -35, 0, true}, {90, 50, 0, false},
        {90, 0, 9, true},  {90, 0, -12, false}, {90, 0, 25, false}, {0, 0, 35, true},
        {0, 25, 0, false}, {45, 25, 25, true},  {45, 10, -10, false},
    };
    for (const Case& c : cases) {
        Fix a;
        a.pos = {50, 10};
        a.err_major_km = 20;
        a.err_minor_km = 5;
        a.err_azimuth_deg = c.azimuth_deg;
        Fix b = a;
        b.pos = offset_km(a.pos, c.east_km, c.north_km);
        EXPECT_EQ(fixes_agree(a, b), c.agree) << c.azimuth_deg << " deg, " << c.east_km << " km east, " << c.north_km
                                               << " km north";
        EXPECT_EQ(fixes_agree(b, a), c.agree);
    }
}

TEST(FixSolver, NoFixForParallelOrBehind) {
    const LatLon t{50, 8};
    struct Case {
        const char* what;
        std::vector<StationLine> lines;
        const char* reason;
    };
    auto at = [](const char* name, LatLon p, double brg) {
        StationLine l;
        l.station = name;
        l.place = p;
        l.mean_deg = brg;
        l.count = 1;
        return l;
    };
    const Case cases[] = {
        {"one station", {at("a", {50, 8}, 10)}, "fewer than two"},
        {"along one meridian", {at("a", {50, 8}, 0), at("b", {51, 8}, 0)}, "parallel"},
        {"side by side looking east", {at("a", {50, 8}, 90), at("b", {50.5, 8}, 90)}, "parallel"},
        {"looking apart", {at("a", {50, 8}, 225), at("b", {50, 10}, 135)}, "behind"},
        {"third station looking away",
         {looking_at("a", t, 200, 150), looking_at("b", t, 300, 200), looking_at("c", t, 80, 120, 180)},
         "behind c"},
    };
    for (const auto& c : cases) {
        const FixOutcome o = solve_fix(c.lines, FixSettings{});
        EXPECT_FALSE(o.fix) << c.what << " at " << (o.fix ? o.fix->pos.lat : 0) << " " << (o.fix ? o.fix->pos.lon : 0);
        EXPECT_NE(o.reason.find(c.reason), std::string::npos) << c.what << ": " << o.reason;
    }
}

TEST(FixSolver, ReducesBearingsAcrossNorth) {
    const StationLine l = reduce_bearings("a", {50, 8}, {358, 359, 0, 1, 2});
    EXPECT_NEAR(bearing_diff_deg(l.mean_deg, 0), 0, 1e-9);
    EXPECT_NEAR(l.spread_deg, std::sqrt(10.0 / 4), 1e-6);
    EXPECT_EQ(l.count, 5);
}

BearingRecord bearing(const std::string& time, const std::string& station, double freq, double brg = 10) {
    BearingRecord b;
    b.time_utc_ms = *parse_utc_ms(time);
    b.station = station;
    b.freq_hz = freq;
    b.bearing_deg = brg;
    return b;
}

TEST(FixGrouping, SplitsAtFrequencyGaps) {
    const auto groups = group_by_frequency(
        0,
        {bearing("2026-01-01T00:00:01.000Z", "a", 137100.0), bearing("2026-01-01T00:00:03.000Z", "b", 137104.9),
         bearing("2026-01-01T00:00:02.000Z", "a", 137120.0), bearing("2026-01-01T00:00:05.000Z", "b", 137109.0)},
        5.4);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].bearings.size(), 3u);  // 137100.0, 137104.9, 137109.0: each within 5.4 Hz of the next
    EXPECT_NEAR(groups[0].freq_hz, (137100.0 + 137104.9 + 137109.0) / 3, 1e-6);
    EXPECT_EQ(format_utc_ms(groups[0].time_ms), "2026-01-01T00:00:03.000Z");
    EXPECT_EQ(groups[1].bearings.size(), 1u);
}

TEST(FixGrouping, CoarsestBinWidthOfTheStationsInvolved) {
    StationTable st;
    st["a"] = StationInfo{"a", 50, 8, 5.38};
    st["b"] = StationInfo{"b", 51, 9, 10.77};
    st["c"] = StationInfo{"c", 52, 9, 43.0};
    EXPECT_DOUBLE_EQ(coarsest_bin_width(st, {bearing("2026-01-01T00:00:01.000Z", "a", 1),
                                             bearing("2026-01-01T00:00:01.000Z", "b", 1),
                                             bearing("2026-01-01T00:00:01.000Z", "x", 1)}),
                     10.77);
}

TEST(FixGrouping, WindowsFinishWhenEveryStationHasPassedThem) {
    WindowCollector c;
    c.window_s = 10;
    c.hold_s = 60;
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:01.000Z", "a", 1), 100));
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:02.000Z", "b", 1), 100));
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:11.000Z", "a", 1), 101));
    EXPECT_TRUE(finished_windows(c, 101, false).empty()) << "b has not passed 00:00:10 yet";
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:09.500Z", "b", 1), 102));
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:10.000Z", "b", 1), 102));
    auto done = finished_windows(c, 102, false);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].second.size(), 3u);
    EXPECT_EQ(format_utc_ms(done[0].first), "2026-01-01T00:00:00.000Z");
    // A bearing for the finished window is late.
    EXPECT_FALSE(collect_bearing(c, bearing("2026-01-01T00:00:08.000Z", "a", 1), 103));
    EXPECT_EQ(c.late, 1);
    // b falls silent: the window waits hold_s for it, then is finished anyway.
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:25.000Z", "a", 1), 104));
    EXPECT_TRUE(finished_windows(c, 150, false).empty());
    ASSERT_TRUE(next_deadline_s(c));
    EXPECT_DOUBLE_EQ(*next_deadline_s(c), 101 + 10 + 60);
    EXPECT_TRUE(collect_bearing(c, bearing("2026-01-01T00:00:26.000Z", "a", 1), 170));
    EXPECT_EQ(finished_windows(c, 171, false).size(), 1u);
    EXPECT_EQ(finished_windows(c, 171, true).size(), 1u);
    EXPECT_FALSE(next_deadline_s(c));
}

}  // namespace

namespace {

// Noise points anywhere: a station whose bearings scatter takes no part.
TEST(FixGrouping, ScatteredBearingsTakeNoPart) {
    StationTable st;
    st["a"] = StationInfo{"a", 50, 8, 5.38};
    st["b"] = StationInfo{"b", 50, 10, 5.38};
    st["c"] = StationInfo{"c", 51, 9, 5.38};
    const LatLon t{50.6, 9.0};
    SignalGroup g;
    g.freq_hz = 137100;
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> anywhere(0, 360);
    for (int i = 0; i < 20; ++i) {
        for (const char* n : {"a", "b"}) {
            const LatLon p{st[n].lat, st[n].lon};
            g.bearings.push_back(bearing("2026-01-01T00:00:01.000Z", n, 137100, initial_bearing_deg(p, t) + 0.1 * (i % 3 - 1)));
        }
        g.bearings.push_back(bearing("2026-01-01T00:00:01.000Z", "c", 137100, anywhere(rng)));
    }
    const GroupResult r = fix_group(g, st, FixSettings{});
    ASSERT_TRUE(r.outcome.fix) << r.outcome.reason;
    EXPECT_LT(distance_km(r.outcome.fix->pos, t), 0.1);
    EXPECT_EQ(r.outcome.fix->stations, (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(r.outcome.reason.find("c left out: its bearings spread over"), std::string::npos) << r.outcome.reason;
    // All three scattered: no fix at all.
    for (auto& b : g.bearings) b.bearing_deg = anywhere(rng);
    EXPECT_FALSE(fix_group(g, st, FixSettings{}).outcome.fix);
}

}  // namespace
