// SPDX-License-Identifier: GPL-3.0-or-later
// Scene files of the simulated station: what they accept, what they refuse (by
// file, line and field), and the bearings that places on the WGS84 ellipsoid give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <GeographicLib/Geodesic.hpp>

#include "tools/wavepump/sim_scene.h"


// Follows a scene through its two stages: parse_scene turns JSON text into a SimScene, and
// resolve_scene combines that with the station's place and sample rate into a SimSetup of audio
// frequencies, bearings and distances. Both return an empty string on success and otherwise a
// message that says where the fault is. The bearing and distance functions are checked on their
// own against GeographicLib, and the last test then uses them for its expected values. Parsing has
// to come first, as the messages of the second stage still name the file and line of a
// transmitter.
TEST(SimScene, TheDocumentedShapeIsRead) {
    SimScene s;
    const std::string text = R"({"base_hz": 135500, "noise_db": -95, "transmitters": [{"freq_hz": 137100.0,
        "level_db": -30, "lat": 50.1, "lon": 8.6}, {"freq_hz": 136300.0, "level_db": -35, "bearing_deg": 120}]})";
    ASSERT_EQ(parse_scene(text, "a.json", s), "");
    EXPECT_EQ(s.base_hz, 135500);
    // The flag tells a noise level written in the scene from one left out, which noise_db alone
    // could not.
    EXPECT_TRUE(s.noise_given);
    EXPECT_EQ(s.noise_db, -95);
    ASSERT_EQ(s.transmitters.size(), 2u);
    EXPECT_TRUE(s.transmitters[0].placed);
    // Exact comparison works here because the same decimal text gives the same double in the
    // parser and in the compiler.
    EXPECT_EQ(s.transmitters[0].lat, 50.1);
    EXPECT_EQ(s.transmitters[0].lon, 8.6);
    EXPECT_EQ(s.transmitters[0].level_db, -30);
    EXPECT_FALSE(s.transmitters[1].placed);
    EXPECT_EQ(s.transmitters[1].freq_hz, 136300.0);
    EXPECT_EQ(s.transmitters[1].bearing_deg, 120);

    // Defaults: the built-in base and noise; a negative bearing is turned into 0..360.
    ASSERT_EQ(parse_scene(R"({"transmitters": [{"name": "DCF", "freq_hz": 136000, "level_db": -40,
        "bearing_deg": -90}]})", "b.json", s), "");
    // s still held the first scene when it was parsed into again, so these checks also show that
    // an old base of 135500 and an old noise flag do not survive.
    EXPECT_EQ(s.base_hz, kSimBaseHz);
    EXPECT_FALSE(s.noise_given);
    EXPECT_EQ(s.transmitters[0].name, "DCF");
    EXPECT_EQ(s.transmitters[0].bearing_deg, 270);
    // A name reaches the terminal without its control characters.
    ASSERT_EQ(parse_scene("{\"transmitters\": [{\"name\": \"a\\u001b[2J\\n\", \"freq_hz\": 136000, "
                          "\"level_db\": -40, \"bearing_deg\": 0}]}", "c.json", s), "");
    // Escape and newline become one question mark each; the printable rest of the terminal
    // sequence stays.
    EXPECT_EQ(s.transmitters[0].name, "a?[2J?");
}

TEST(SimScene, BadScenesNameFileLineAndField) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"{\"transmitters\": [\n {\"freq_hz\": 136000,\n  \"level_db\": \"loud\", \"bearing_deg\": 1}]}",
         "s.json:3: transmitters[0].level_db: must be a number"},
        {"{\"transmitters\": [\n {\"freq_hz\": 136000 \"level_db\": -3}]}", "s.json:2: syntax error"},
        {"{\"transmitters\": [\n {\"freq_hz\": 136000, \"level_db\": -3, \"bearing_deg\": 1},\n"
         " {\"freq_hz\": 136000, \"level_db\": -3, \"bearing\": 1}]}",
         "s.json:3: transmitters[1].bearing: unknown field"},
        {"{\"transmitters\": [],\n\"base_hz\": 1e400}", "s.json:2: number overflow parsing '1e400'"},
        {"{\"base_hz\": -5,\n\"transmitters\": []}", "s.json:1: base_hz: -5 is outside"},
        {"{\"noise_db\": 12,\n\"transmitters\": []}", "s.json:1: noise_db: 12 is outside"},
        {"{\"noise\": -90, \"transmitters\": []}", "noise: unknown field"},
        {"{}", "s.json:1: transmitters: missing"},
        {"{\"transmitters\": {}}", "transmitters: must be a list"},
        {"[1, 2]", "s.json:1: a scene is a JSON object"},
        {"{\"transmitters\": [\n\n 7]}", "s.json:3: transmitters[0]: must be an object"},
        {"{\"transmitters\": [{\"level_db\": -3, \"bearing_deg\": 1}]}", "transmitters[0]: freq_hz is missing"},
        {"{\"transmitters\": [{\"freq_hz\": 136000, \"level_db\": -3}]}", "needs a bearing_deg or a place"},
        {"{\"transmitters\": [{\"freq_hz\": 136000, \"level_db\": -3, \"lat\": 50}]}", "lon is missing"},
        {"{\"transmitters\": [{\"freq_hz\": 136000, \"level_db\": -3, \"lat\": 50, \"lon\": 8, \"bearing_deg\": 3}]}",
         "not both"},
        {"{\"transmitters\": [{\"freq_hz\": 136000, \"level_db\": -3,\n \"lat\": 91, \"lon\": 8}]}",
         "s.json:2: transmitters[0].lat: 91 is outside"},
        {"{\"transmitters\": [{\"freq_hz\": 136000, \"level_db\": 3, \"bearing_deg\": 1}]}",
         "transmitters[0].level_db: 3 is outside"},
        {"{\"transmitters\": [{\"freq_hz\": 136000, \"level_db\": -3, \"bearing_deg\": 1, \"name\": 5}]}",
         "transmitters[0].name: must be a string"},
        {"", "s.json:1: syntax error"},
        {"{\"transmitters\": [],\n \"a\\nb\\u001b\": 1}", "s.json:2: a?b?: unknown field"},
    };
    for (const auto& c : cases) {
        SimScene s;
        const std::string why = parse_scene(c.text, "s.json", s);
        EXPECT_NE(why.find(c.says), std::string::npos) << c.text << "\n -> " << why;
        // The message has to stay on one line even when the faulty field name itself contains a
        // newline, as in the last case.
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

TEST(SimScene, PlacesArriveFromTheInitialGeodesicAzimuth) {
    // Along the equator and the meridians.
    EXPECT_NEAR(initial_bearing_deg(0, 0, 0, 10), 90, 1e-9);
    // The arguments are latitude and longitude of the start, then of the far end, so this one goes
    // due north. A result a hair below 360 would fail, since the comparison does not wrap round.
    EXPECT_NEAR(initial_bearing_deg(0, 0, 10, 0), 0, 1e-9);
    EXPECT_NEAR(initial_bearing_deg(10, 5, -20, 5), 180, 1e-9);
    EXPECT_NEAR(initial_bearing_deg(0, 10, 0, 0), 270, 1e-9);
    // Against GeographicLib's WGS84 geodesics, across the band of a station network and beyond.
    const double places[][4] = {{49.0, 9.0, 50.1, 8.6},  {52.5, 13.4, 48.1, 11.6}, {-33.9, 151.2, 51.5, -0.1},
                                {10, 179.5, 10.5, -179.5}, {45, 7, 44.99, 7.01}, {60, 0, 60, 20}};
    for (const auto& p : places) {
        double s12, azi1, azi2;
        // The library gives azimuths from -180 to 180 and lengths in metres. Hence the 360 added
        // to negative azimuths, where -90 becomes 270, and the division by 1000. The pairs include
        // one across the date line and one only about a kilometre apart.
        GeographicLib::Geodesic::WGS84().Inverse(p[0], p[1], p[2], p[3], s12, azi1, azi2);
        EXPECT_NEAR(initial_bearing_deg(p[0], p[1], p[2], p[3]), azi1 < 0 ? azi1 + 360 : azi1, 1e-9)
            << p[0] << "," << p[1] << " -> " << p[2] << "," << p[3];
        EXPECT_NEAR(distance_km(p[0], p[1], p[2], p[3]), s12 / 1000, 1e-9);
    }
    // A degree of the meridian at the equator, and a quarter of the meridian.
    EXPECT_NEAR(distance_km(0, 8, 1, 8), 110.574388556, 1e-6);
    // The constant runs from pole to pole, so its half reaches from the equator to the pole. The
    // tolerance is one metre.
    EXPECT_NEAR(distance_km(0, 0, 90, 0), kHalfMeridianKm / 2, 1e-3);
}

TEST(SimScene, ResolvedForTheStationAndItsRate) {
    SimScene s;
    ASSERT_EQ(parse_scene(R"({"base_hz": 100000, "noise_db": -100, "transmitters": [
        {"freq_hz": 101000.5, "level_db": -30, "lat": 50.1, "lon": 8.6},
        {"freq_hz": 102000, "level_db": -35, "bearing_deg": 359.5}]})", "n.json", s), "");
    SimSetup setup;
    // The station's place is given as a known flag, latitude and longitude. At a rate of 5513 the
    // band reaches 2756.5 Hz above the base, so both carriers fit.
    ASSERT_EQ(resolve_scene(s, {true, 49.0, 9.0}, 5513, setup), "");
    EXPECT_EQ(setup.base_hz, 100000);
    EXPECT_NEAR(setup.noise_rms, sim_noise_rms(-100), 1e-12);
    ASSERT_EQ(setup.carriers.size(), 2u);
    // The audio frequency is the distance from the base: 101000.5 - 100000.
    EXPECT_DOUBLE_EQ(setup.carriers[0].audio_hz, 1000.5);
    EXPECT_NEAR(setup.carriers[0].bearing_deg, initial_bearing_deg(49, 9, 50.1, 8.6), 1e-12);
    EXPECT_NEAR(setup.carriers[0].distance_km, distance_km(49, 9, 50.1, 8.6), 1e-12);
    EXPECT_EQ(setup.carriers[1].bearing_deg, 359.5);
    // A transmitter given by its bearing alone has no known distance, which is marked by -1.
    EXPECT_EQ(setup.carriers[1].distance_km, -1);

    // Without the station's place, above the band, and at the station itself.
    std::string why = resolve_scene(s, {}, 5513, setup);
    // The file name and line come from the scene itself, which kept them from parsing; this call
    // is given neither.
    EXPECT_NE(why.find("n.json:2: transmitters[0]: has a place"), std::string::npos) << why;
    EXPECT_NE(why.find("/lat:"), std::string::npos) << why;
    // The band's upper end is itself outside: 100000 + 4000 / 2 is exactly the second carrier's
    // frequency, and it is refused. The first, at 101000.5 Hz, passes, so the message names
    // transmitters[1].
    why = resolve_scene(s, {true, 49, 9}, 4000, setup);  // band up to 102000 Hz
    EXPECT_NE(why.find("n.json:3: transmitters[1].freq_hz: 102000.0 Hz is outside"), std::string::npos) << why;
    // These are the coordinates of the first transmitter, and between two equal points there is no
    // direction to give as a bearing.
    why = resolve_scene(s, {true, 50.1, 8.6}, 5513, setup);
    EXPECT_NE(why.find("station's place"), std::string::npos) << why;
}
