// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/geodesy.h"

namespace {

// Published WGS84 values: the equator and the meridian, and JFK to Heathrow
// (GeographicLib's own worked example).
TEST(Geodesy, KnownWgs84DistancesAndAzimuths) {
    // azi1 is the direction of the line at a, azi2 its direction on arrival at b. They agree along
    // the equator and a meridian but not in general: the last line sets out at 51.2 degrees and
    // arrives at 107.8.
    struct Case {
        LatLon a, b;
        double km, azi1, azi2;
    };
    const Case cases[] = {
        {{0, 0}, {0, 1}, 111.319490793, 90, 90},
        {{0, 0}, {1, 0}, 110.574388556, 0, 0},
        {{0, 0}, {90, 0}, 10001.965729, 0, 0},
        {{40.6, -73.8}, {51.6, -0.5}, 5551.759400319, 51.198882845, 107.821776735},
    };
    for (const auto& c : cases) {
        // The full solution and the two short functions are held to the same values, the distances
        // to 1e-6 km, which is a millimetre.
        const Geodesic2 g = geodesic_between(c.a, c.b);
        EXPECT_NEAR(g.s12_km, c.km, 1e-6);
        EXPECT_NEAR(distance_km(c.a, c.b), c.km, 1e-6);
        EXPECT_NEAR(initial_bearing_deg(c.a, c.b), c.azi1, 1e-8);
        EXPECT_NEAR(g.azi2_deg, c.azi2, 1e-8);
    }
    // Across the antimeridian the short way round.
    EXPECT_NEAR(initial_bearing_deg({0, 179.5}, {0, -179.5}), 90, 1e-9);
    // The longitudes differ by 359 degrees as numbers but by one on the ground, hence the distance
    // of the first row.
    EXPECT_NEAR(distance_km({0, 179.5}, {0, -179.5}), 111.319490793, 1e-6);
}

TEST(Geodesy, DestinationInvertsAzimuthAndDistance) {
    // A fixed seed repeats the same places on each run, so a failure can be looked at again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), brg(0, 360), km(0.5, 5000);
    for (int i = 0; i < 2000; ++i) {
        const LatLon a{lat(rng), lon(rng)};
        const double b = brg(rng), d = km(rng);
        const LatLon p = destination(a, b, d);
        // The allowance grows with the distance: about 5 mm at 5000 km, with a small fixed part
        // for the short ones.
        ASSERT_NEAR(distance_km(a, p), d, 1e-9 * d + 1e-9);
        // Taken through bearing_diff_deg, since a plain difference between 359.99999999 and 0
        // would be almost 360.
        ASSERT_NEAR(bearing_diff_deg(initial_bearing_deg(a, p), b), 0, 1e-7);
        ASSERT_NEAR(distance_km(a, p), distance_km(p, a), 1e-9);
    }
}

TEST(Geodesy, TangentOffsetsKeepTheirLength) {
    const LatLon p{51.2, 7.1};
    struct Case {
        double east, north, bearing;
    };
    // The bearing runs clockwise from north, so one kilometre west and one south is 225. The last
    // offset is only some 14 m long, where lost digits would show first.
    for (const Case c : {Case{3, 0, 90}, Case{0, -2, 180}, Case{-1, -1, 225}, Case{0.01, 0.01, 45}}) {
        const LatLon q = offset_km(p, c.east, c.north);
        EXPECT_NEAR(distance_km(p, q), std::hypot(c.east, c.north), 1e-9);
        EXPECT_NEAR(initial_bearing_deg(p, q), c.bearing, 1e-6);
    }
    // No bearing is checked here, as a point has none to itself.
    EXPECT_NEAR(distance_km(p, offset_km(p, 0, 0)), 0, 1e-12);
}

// Geodesics laid out from a known crossing meet there again, in front of both
// stations or behind, wherever the stations stand (also across ±180°).
TEST(Geodesy, GeodesicsCrossWhereTheyWereLaidOut) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> lat(-70, 70), lon(-180, 180), dir(0, 360), km(20, 3000);
    for (int i = 0; i < 500; ++i) {
        const LatLon x{lat(rng), lon(rng)};
        // The second direction lies 30, 90 or 150 degrees from the first, so the lines never meet
        // at a flat angle, where the crossing would be poorly fixed.
        const double da = dir(rng), db = wrap_bearing_deg(da + 30 + 120 * (i % 3) / 2.0);
        const LatLon a = destination(x, da, km(rng)), b = destination(x, db, km(rng));
        const double alpha = initial_bearing_deg(a, x), beta = initial_bearing_deg(b, x);
        const auto c = cross_geodesics(a, alpha, b, beta);
        ASSERT_TRUE(c);
        ASSERT_LT(distance_km(c->point, x), 1e-6) << i;
        EXPECT_TRUE(c->ahead_a && c->ahead_b);
        // The angle is that between lines, not directions, so stations 150 degrees apart as seen
        // from the crossing give 30.
        EXPECT_NEAR(c->angle_deg, line_angle_deg(initial_bearing_deg(x, a), initial_bearing_deg(x, b)), 1e-6);
        // Pointing the other way: the same crossing, now behind both.
        const auto back = cross_geodesics(a, wrap_bearing_deg(alpha + 180), b, wrap_bearing_deg(beta + 180));
        ASSERT_TRUE(back);
        EXPECT_LT(distance_km(back->point, x), 1e-6);
        EXPECT_FALSE(back->ahead_a || back->ahead_b);
    }
    EXPECT_FALSE(cross_geodesics({50, 8}, 90, {50, 8}, 90));  // one line twice
}

TEST(Geodesy, MeanPlaceHoldsAcrossTheAntimeridian) {
    const auto m = mean_place({{-17, 179.5}, {-17, -179.5}});
    ASSERT_TRUE(m);
    // Averaging the longitudes as numbers would give 0, the far side of the globe. 180 and -180
    // are the same meridian, so the sign is left open.
    EXPECT_NEAR(std::fabs(m->lon), 180, 1e-9);
    // The shortest line between two places on one parallel bows towards the pole, so the middle
    // need not lie at exactly -17.
    EXPECT_NEAR(m->lat, -17, 0.01);
    // Opposite points have no single middle, and an empty list has none either, so both give no
    // value.
    EXPECT_FALSE(mean_place({{0, 0}, {0, 180}}));
    EXPECT_FALSE(mean_place({}));
}

// bearing_diff_deg is the first minus the second, brought to the short way round: 10 - 350 = -340
// becomes 20, and a half turn comes out as +180. wrap_bearing_deg gives 0 for full turns, not 360.
// line_angle_deg ignores which way a line points, so 0 and 170 are 10 apart.
TEST(Geodesy, BearingArithmeticWraps) {
    EXPECT_DOUBLE_EQ(bearing_diff_deg(10, 350), 20);
    EXPECT_DOUBLE_EQ(bearing_diff_deg(350, 10), -20);
    EXPECT_DOUBLE_EQ(bearing_diff_deg(180, 0), 180);
    EXPECT_DOUBLE_EQ(wrap_bearing_deg(-0.5), 359.5);
    EXPECT_DOUBLE_EQ(wrap_bearing_deg(720), 0);
    EXPECT_DOUBLE_EQ(line_angle_deg(10, 350), 20);
    EXPECT_DOUBLE_EQ(line_angle_deg(0, 170), 10);
}

}  // namespace
