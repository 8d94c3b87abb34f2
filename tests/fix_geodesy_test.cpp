// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tools/fix/geodesy.h"

namespace {

// Checks the sphere arithmetic first against fixed distances and bearings, then by consistency: a
// destination must measure back to the distance and bearing that produced it, and small east and
// north offsets must keep their length and direction.
TEST(Geodesy, KnownDistancesAndBearings) {
    struct Case {
        LatLon a, b;
        double km, bearing, tol_km;
    };
    // One degree of arc is 111.19508 km, which implies a radius of about 6371.0088 km; due west
    // reads 270, not -90.
    const Case cases[] = {
        {{0, 0}, {0, 1}, 111.19508, 90, 1e-4},
        {{0, 0}, {1, 0}, 111.19508, 0, 1e-4},
        {{0, 0}, {0, -90}, 10007.5, 270, 0.1},
        {{10, 20}, {-10, 20}, 2223.9, 180, 0.1},
        // Land's End to John o'Groats.
        {{50.0664, -5.7147}, {58.6439, -3.0700}, 968.9, 9.1198, 0.2},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(distance_km(c.a, c.b), c.km, c.tol_km);
        EXPECT_NEAR(initial_bearing_deg(c.a, c.b), c.bearing, 1e-3);
    }
}

TEST(Geodesy, DestinationInvertsBearingAndDistance) {
    std::mt19937 rng(7);
    // Latitudes stay clear of the poles, where bearings degenerate, and 5000 km is under half the
    // circumference, so the way back is the same arc.
    std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), brg(0, 360), km(0.5, 5000);
    for (int i = 0; i < 2000; ++i) {
        const LatLon a{lat(rng), lon(rng)};
        const double b = brg(rng), d = km(rng);
        const LatLon p = destination(a, b, d);
        ASSERT_NEAR(distance_km(a, p), d, 1e-6 * d + 1e-7);
        // Comparing through the wrapped difference keeps 359.9999999 and 0 close together.
        ASSERT_NEAR(bearing_diff_deg(initial_bearing_deg(a, p), b), 0, 1e-6);
        // The point lies on the great circle that leaves a at that bearing.
        ASSERT_NEAR(dot(great_circle_normal(a, b), to_vector(p)), 0, 1e-12);
        ASSERT_NEAR(distance_km(a, p), distance_km(p, a), 1e-9);
    }
}

TEST(Geodesy, TangentOffsetsKeepTheirLength) {
    const LatLon p{51.2, 7.1};
    struct Case {
        double east, north, bearing;
    };
    for (const Case c : {Case{3, 0, 90}, Case{0, -2, 180}, Case{-1, -1, 225}, Case{0.01, 0.01, 45}}) {
        const LatLon q = offset_km(p, c.east, c.north);
        EXPECT_NEAR(distance_km(p, q), std::hypot(c.east, c.north), 1e-9);
        EXPECT_NEAR(initial_bearing_deg(p, q), c.bearing, 1e-6);
    }
    // A zero offset has no bearing, so only its distance is checked.
    EXPECT_NEAR(distance_km(p, offset_km(p, 0, 0)), 0, 1e-12);
}

TEST(Geodesy, BearingArithmeticWraps) {
    // The raw 10 - 350 = -340 wraps to 20, positive when the first bearing lies clockwise of the
    // second.
    EXPECT_DOUBLE_EQ(bearing_diff_deg(10, 350), 20);
    EXPECT_DOUBLE_EQ(bearing_diff_deg(350, 10), -20);
    EXPECT_DOUBLE_EQ(bearing_diff_deg(180, 0), 180);
    EXPECT_DOUBLE_EQ(wrap_bearing_deg(-0.5), 359.5);
    EXPECT_DOUBLE_EQ(wrap_bearing_deg(720), 0);
}

}  // namespace
