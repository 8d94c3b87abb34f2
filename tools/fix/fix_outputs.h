// SPDX-License-Identifier: GPL-3.0-or-later
// What moravine-fix reads and writes besides the broker: the station list of
// offline work, the fixes as CSV, the map data as GeoJSON, and files
// replaced whole so that a reader never sees half of one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/messages.h"
#include "tools/fix/fix_solver.h"

// The station list: CSV with the header "station,lat,lon,bin_width_hz", one
// station a line; blank lines and lines starting with '#' are skipped.
// Returns "" or one line "FILE:LINE: reason".
std::string parse_station_list(const std::string& text, const std::string& file_name, StationTable& out);

inline constexpr const char* kFixCsvHeader =
    "time_utc,freq_hz,lat,lon,err_major_km,err_minor_km,err_azimuth_deg,stations,n_stations,crossing_min_deg,"
    "crossing_max_deg,residual,verdict";
// One fix as a CSV line (without the line end); the stations joined by ';', the
// residual empty for two stations, the verdict "confirmed" or "unconfirmed".
std::string fix_csv_line(const Fix& f);

// Everything a map shows.
struct MapLine {
    std::string station;
    LatLon from;
    double bearing_deg = 0;  // mean bearing of the station's group [deg]
    double length_km = 0;    // drawn length along the geodesic [km]
    double freq_hz = 0;
    // The group gave a fix. Lines of a group without one (noise, parallel
    // bearings) are drawn apart: dashed and grey on the map, "fixed": false in GeoJSON.
    bool fixed = true;
};
struct MapData {
    StationTable stations;
    std::vector<MapLine> lines;  // the newest group of every signal
    std::vector<Fix> fixes;      // the newest fix of every signal
    std::vector<Fix> earlier;    // older fixes, drawn as dots
    std::map<std::string, double> station_error_deg;  // each station's learnt bearing error [deg]
};

// A bearing line (geodesic) or ellipse as points, for drawing and for GeoJSON;
// a line of segments 0 gets one per 50 km of its length (4 to 32).
std::vector<LatLon> line_points(const MapLine& l, int segments = 0);
std::vector<LatLon> ellipse_points(const Fix& f, int segments = 72);

// A GeoJSON FeatureCollection: stations as Points, bearing lines as
// LineStrings, fixes as Points and their 95 % ellipses as Polygons, the
// coordinates to 1e-7 degrees; the
// file's form has a feature a line, one_line none (an event of the live map).
std::string map_geojson(const MapData& m, bool one_line = false);

// Writes the file beside its final name and renames it over; "" or the reason.
std::string write_file_atomically(const std::string& path, const std::string& content);
