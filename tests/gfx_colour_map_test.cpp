// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/station.h"
#include "gfx/colour_map.h"
#include "platform/fake/fake_platform.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct ColourFixture : ::testing::Test {
    FakePlatform fake;
    Station st{fake};

    void SetUp() override {
        derive_geometry(st.options, st.geometry);
        st.scales.tick_count.assign(10, 0);
    }

    // Linear level mode with unit scale: L = sqrt(P).
    void linear_unit_scale() {
        st.options.level_mode = 0;
        st.geometry.amp_scale = 1;
    }

    // The colour of a bin of level L (linear unit scale) from bearing A [deg,
    // clockwise from north] with saturation m: u = m sin A, v = -m cos A.
    Rgb bearing_colour(double bearing, double m, double level, int16_t row = 0, int16_t x = 500) {
        const float power = static_cast<float>(level * level);
        const double a = bearing * kPi / 180;
        const double u = m * std::sin(a), v = -m * std::cos(a);
        const float re = static_cast<float>(u * power / st.options.colour_gain);
        const float im = static_cast<float>(v * power / (st.options.colour_gain * st.options.rotation));
        return bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), row, x, power, re, im);
    }
};

struct ColourCase {
    const char* what;
    double bearing, m, level;
    Rgb colour;
};

TEST_F(ColourFixture, CompassColoursAtFullLevelAndSaturation) {
    linear_unit_scale();
    const ColourCase cases[] = {
        {"east", 90, 1, 1, {255, 0, 0}},      {"north", 0, 1, 1, {128, 0, 255}},
        {"west", 270, 1, 1, {0, 255, 255}},   {"south", 180, 1, 1, {128, 255, 0}},
        {"undirected", 0, 0, 1, {128, 128, 128}},
        {"over-full level is capped", 90, 1, 3, {255, 0, 0}},
        {"over-full direction is saturation 1", 0, 5, 1, {128, 0, 255}},
        {"half level, no direction", 0, 0, 0.5, {64, 64, 64}},  // 63.75
    };
    for (const ColourCase& c : cases) EXPECT_EQ(bearing_colour(c.bearing, c.m, c.level), c.colour) << c.what;
}

// ROT=-1 turns the cross spectrum's angle before the 90 deg offset is added:
// bearing B shows as 180 - B, east and west stay, north and south swap.
TEST_F(ColourFixture, NegativeRotationShowsBearingBAs180MinusB) {
    linear_unit_scale();
    const double gain = st.options.colour_gain;
    for (double b : {0.0, 30.0, 90.0, 135.0, 180.0, 200.0, 270.0, 315.0}) {
        st.options.rotation = 1;
        const Rgb shown = bearing_colour(std::fmod(540.0 - b, 360.0), 1, 1);
        // The bin's cross spectrum of a signal from b under the normal sense.
        const double a = b * kPi / 180;
        const float re = static_cast<float>(std::sin(a) / gain), im = static_cast<float>(-std::cos(a) / gain);
        st.options.rotation = -1;
        EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, 1.0f, re, im), shown) << b;
    }
    EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, 1.0f, 0.0f, static_cast<float>(-1.0 / gain)), (Rgb{128, 255, 0}));  // N shows S
}

TEST_F(ColourFixture, WhiteLetsUndirectedStrongSignalsSaturate) {
    linear_unit_scale();
    st.options.white_on = 1;
    EXPECT_EQ(bearing_colour(0, 0, 2), (Rgb{255, 255, 255}));
    EXPECT_EQ(bearing_colour(0, 0, 7), (Rgb{255, 255, 255}));
    EXPECT_EQ(bearing_colour(0, 0, 1), (Rgb{128, 128, 128}));  // below the cap as without it
    // Full saturation: the cap is 1, as without the option.
    for (double level : {1.0, 1.5, 4.0}) {
        st.options.white_on = 1;
        const Rgb with = bearing_colour(45, 1, level);
        st.options.white_on = 0;
        EXPECT_EQ(with, bearing_colour(45, 1, level)) << level;
    }
    st.options.white_on = 1;
    // Half saturation: L <= 2 / 1.5 keeps the largest component at 255.
    const Rgb half = bearing_colour(90, 0.5, 10);
    EXPECT_EQ(half.red, 255);
    EXPECT_EQ(half.green, 85);  // (1 - 0.5) x 127.5 x 4/3
}

TEST_F(ColourFixture, DecibelModeBelowTheWindowIsBlackWhateverTheDirection) {
    st.options.level_mode = 1;
    for (float power : {1e-7f, 1e-9f, 3.1e-7f}) {  // -70, -90, -65.1 dB; db_min -65
        for (float re : {0.0f, power, -power}) {
            EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, power, re, power / 3), Rgb{}) << power;
        }
    }
    // At the top of the window (-5 dB) an undirected bin is mid grey.
    EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, std::pow(10.0f, -0.5f), 0, 0), (Rgb{128, 128, 128}));
    EXPECT_NEAR(level_brightness(colour_settings(st.options, st.geometry), 1e-5f), 0.25, 1e-6);  // -50 dB in -65..-5
}

TEST_F(ColourFixture, LevelModes) {
    st.geometry.amp_scale = 1;
    st.options.level_mode = 0;
    EXPECT_FLOAT_EQ(level_brightness(colour_settings(st.options, st.geometry), 0.25f), 0.5f);
    st.options.level_mode = 2;
    EXPECT_FLOAT_EQ(level_brightness(colour_settings(st.options, st.geometry), 0.0625f), 0.5f);  // sqrt(sqrt(P))
    st.options.level_mode = 3;
    EXPECT_FLOAT_EQ(level_brightness(colour_settings(st.options, st.geometry), 0.25f), 0.5f);  // linear below the knee
    st.geometry.amp_scale = 100;  // the default AMAX=1
    EXPECT_FLOAT_EQ(level_brightness(colour_settings(st.options, st.geometry), 0.25e-4f), 0.5f);
}

TEST_F(ColourFixture, LevelModeThreeKnee) {
    st.options.level_mode = 3;
    st.geometry.amp_scale = 1;
    EXPECT_EQ(level_brightness(colour_settings(st.options, st.geometry), 0.5625f), 0.75f);  // a = 0.75 exactly: the linear branch
    const float above = level_brightness(colour_settings(st.options, st.geometry), std::nextafter(0.5625f, 1.0f));
    EXPECT_GE(above, 0.75f);
    EXPECT_LT(above, 0.75f + 1e-6f);
    // Above the knee one unit of brightness is 255 dB: a = 0.8 and L = 1 at
    // 63.75 dB above the knee.
    EXPECT_NEAR(level_brightness(colour_settings(st.options, st.geometry), 0.64f), 0.75 + 10 * std::log10(0.64 * 1.77778) / 255, 1e-6);
    const float top = static_cast<float>(std::pow(10.0, 6.375) / 1.77778);
    EXPECT_NEAR(level_brightness(colour_settings(st.options, st.geometry), top), 1.0, 1e-5);
    EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, top * 4, top * 4 / 2, 0), (Rgb{255, 0, 0}));  // capped to 1
}

TEST_F(ColourFixture, GridTicksPaintTheEdgeColumnsWhite) {
    linear_unit_scale();
    st.scales.tick_count[3] = 2;
    const Rgb grey{128, 128, 128};
    for (int16_t x = 0; x < 1024; ++x) {
        const bool tick = x == 0 || x == 1 || x == 1022 || x == 1023;
        EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 3, x, 1.0f, 0, 0), tick ? (Rgb{255, 255, 255}) : grey) << x;
        EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 2, x, 1.0f, 0, 0), grey) << x;  // no ticks on this row
    }
}

TEST_F(ColourFixture, ABinWithoutPowerIsBlackInEveryMode) {
    st.scales.tick_count[1] = 1;
    for (int16_t mode = 0; mode < 4; ++mode) {
        st.options.level_mode = mode;
        for (int16_t white = 0; white < 2; ++white) {
            st.options.white_on = white;
            EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, 0.0f, 0.0f, 0.0f), Rgb{}) << mode;
            EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, 0.0f, 1.0f, -1.0f), Rgb{}) << mode;
            EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, -1.0f, 0.5f, 0.0f), Rgb{}) << mode;
            EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 1, 0, 0.0f, 0.0f, 0.0f), (Rgb{255, 255, 255})) << mode << ": tick column";
        }
    }
}

TEST_F(ColourFixture, RoundsHalvesToEven) {
    st.options.level_mode = 0;
    st.geometry.amp_scale = 5.0f / 255.0f;  // L = amp_scale at P = 1
    ASSERT_EQ(static_cast<float>(127.5 * st.geometry.amp_scale), 2.5f);
    EXPECT_EQ(bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 500, 1.0f, 0, 0), (Rgb{2, 2, 2}));
}

// The read-out's inversion: level from max + min, bearing from the middle
// component's place between them.
double bearing_from_colour(const Rgb& c) {
    const int comp[3] = {c.red, c.green, c.blue};
    const double phase[3] = {0, 120, -120};  // hue-term phases of red, green, blue [deg of theta]
    int hi = 0, lo = 0;
    for (int i = 1; i < 3; ++i) {
        if (comp[i] > comp[hi]) hi = i;
        if (comp[i] < comp[lo]) lo = i;
    }
    if (hi == lo) return -1;  // grey: no bearing
    const int mid = 3 - hi - lo;
    const double ratio = (comp[mid] - (comp[hi] + comp[lo]) / 2.0) / (comp[hi] - comp[lo]);
    const double d = std::acos(std::clamp(ratio, -1.0, 1.0)) * 180 / kPi;
    auto distance = [](double a, double b) { return std::abs(std::remainder(a - b, 360.0)); };
    const double plus = phase[mid] + d, minus = phase[mid] - d;
    const double theta = distance(plus, phase[hi]) <= distance(minus, phase[hi]) ? plus : minus;
    return std::fmod(theta + 90 + 720, 360.0);
}

TEST_F(ColourFixture, EveryBearingCanBeReadBackFromThePixel) {
    linear_unit_scale();
    for (double m : {1.0, 0.6}) {
        for (double level : {1.0, 0.7}) {
            for (int bearing = 0; bearing < 360; ++bearing) {
                const Rgb c = bearing_colour(bearing, m, level);
                const int hi = std::max({c.red, c.green, c.blue}), lo = std::min({c.red, c.green, c.blue});
                EXPECT_NEAR(hi + lo, 255 * level, 1) << bearing << " m " << m;
                EXPECT_NEAR(hi - lo, 255 * level * m, 1) << bearing << " m " << m;
                const double back = bearing_from_colour(c);
                EXPECT_LE(std::abs(std::remainder(back - bearing, 360.0)), 1.0)
                    << bearing << " read back as " << back << " m " << m << " L " << level;
            }
        }
    }
}

}  // namespace

// The painter's whole-column colouring gives each row exactly bin_colour, in
// every level mode, with WHITE on and off, across grid ticks, bins without
// power and directions beyond full saturation.
TEST_F(ColourFixture, ColumnColoursEqualBinColourRowByRow) {
    const int rows = 10;
    st.scales.tick_count = {0, 3, 0, 0, 1, 0, 0, 0, 2, 0};
    std::vector<float> power(rows), re(rows), im(rows);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;  // [0, 1)
    };
    std::vector<Rgb> out;
    for (int16_t mode = 0; mode <= 3; ++mode) {
        for (int16_t white = 0; white <= 1; ++white) {
            st.options.level_mode = mode;
            st.options.white_on = white;
            for (int trial = 0; trial < 50; ++trial) {
                for (int r = 0; r < rows; ++r) {
                    power[r] = (r == 6) ? 0.0f : (r == 7) ? -1e-3f : std::pow(10.0f, -8 * next());
                    re[r] = (next() - 0.5f) * 2 * power[r];
                    im[r] = (next() - 0.5f) * 2 * power[r];
                }
                const int16_t x = static_cast<int16_t>(trial % 3 == 0 ? 1 : 500);  // 1: inside the ticks
                column_colours(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), x, power, re, im, out);
                ASSERT_EQ(out.size(), static_cast<size_t>(rows));
                for (int r = 0; r < rows; ++r)
                    ASSERT_TRUE(out[static_cast<size_t>(r)] ==
                                bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), static_cast<int16_t>(r), x, power[r], re[r], im[r]))
                        << "mode " << mode << " white " << white << " row " << r << " x " << x;
            }
        }
    }
}
