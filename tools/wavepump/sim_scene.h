// SPDX-License-Identifier: GPL-3.0-or-later
// A scene file for the simulated station: steady transmitters, each at a fixed
// bearing or at a place on the Earth, and the noise floor (docs/scene.md).
#pragma once

#include <string>
#include <vector>

#include "tools/wavepump/sim_station.h"

// [km] from pole to pole along a meridian: the longest geodesic on the WGS84 ellipsoid
inline constexpr double kHalfMeridianKm = 20003.931458;

struct SceneTransmitter {
    std::string name;      // "" when the scene gives none
    int line = 0;          // where it stands in the scene file
    double freq_hz = 0;    // [Hz] displayed frequency
    double level_db = 0;   // [dB re full scale] both antennas selected
    bool placed = false;   // lat/lon given instead of a bearing
    double bearing_deg = 0;
    double lat = 0, lon = 0;  // [deg]
};

struct SimScene {
    std::string file;        // as given on the command line
    double base_hz = kSimBaseHz;
    bool noise_given = false;
    double noise_db = 0;     // [dB] mean power of a noise bin at N = 1024
    std::vector<SceneTransmitter> transmitters;
};

// The simulated station's own place, when /lat: and /lon: give it.
struct SimPlace {
    bool given = false;
    double lat = 0, lon = 0;  // [deg]
};

// Reads a scene from JSON text; `file` names it in the messages. "" when it is
// usable, else one line "FILE:LINE: FIELD: reason".
std::string parse_scene(const std::string& text, const std::string& file, SimScene& scene);
// Reads the scene file (a regular file, at most 1 MiB) and parses it.
std::string load_scene(const std::string& path, SimScene& scene);

// The scene as the station at `place` receives it at `rate`: every transmitter
// as a carrier with its audio frequency and its bearing. "" or one line why not.
std::string resolve_scene(const SimScene& scene, const SimPlace& place, int rate, SimSetup& setup);

// Initial geodesic azimuth [deg, 0..360) from the first place to the second,
// and the geodesic distance [km] between them, on the WGS84 ellipsoid.
double initial_bearing_deg(double lat1, double lon1, double lat2, double lon2);
double distance_km(double lat1, double lon1, double lat2, double lon2);
