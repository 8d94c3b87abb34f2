// SPDX-License-Identifier: GPL-3.0-or-later
// Positions, geodesics and crossings on the WGS84 ellipsoid, through
// GeographicLib: a bearing is the initial azimuth of the geodesic from the
// station to the transmitter, a distance the length of that geodesic.
#pragma once

#include <optional>
#include <vector>

struct LatLon {
    double lat = 0;  // [deg], north positive
    double lon = 0;  // [deg], east positive
};

// The geodesic from a to b.
struct Geodesic2 {
    double azi1_deg = 0;  // initial azimuth at a [deg, 0..360)
    double azi2_deg = 0;  // azimuth at b, onwards [deg, 0..360)
    double s12_km = 0;    // length [km]
    double m12_km = 0;    // reduced length [km]: a turn of d rad at a moves b sideways by m12 * d
};
Geodesic2 geodesic_between(LatLon a, LatLon b);

// Initial geodesic azimuth from a to b [deg, 0..360, clockwise from true north].
double initial_bearing_deg(LatLon a, LatLon b);
// Geodesic distance [km].
double distance_km(LatLon a, LatLon b);
// The point reached from a along the geodesic of initial azimuth [deg] after dist_km.
LatLon destination(LatLon a, double bearing_deg, double dist_km);
// The point displaced from p by east_km and north_km in the tangent plane at p,
// reached along the geodesic in that direction (exact along any single direction).
LatLon offset_km(LatLon p, double east_km, double north_km);
// The point that averages places on the ellipsoid (through their Earth-centred
// positions, so that it holds across the antimeridian); nullopt when they cancel out.
std::optional<LatLon> mean_place(const std::vector<LatLon>& places);

// Where the geodesic leaving a at azimuth alpha [deg] and the one leaving b at
// beta meet on the near side (within a quarter of the Earth of both), found by
// crossing straight lines in gnomonic projections centred ever nearer the
// crossing. ahead_a/ahead_b tell whether it lies in front of each station.
struct GeodesicCrossing {
    LatLon point;
    bool ahead_a = false, ahead_b = false;
    double angle_deg = 0;  // the angle at which they cross [deg, 0..90]
};
std::optional<GeodesicCrossing> cross_geodesics(LatLon a, double alpha_deg, LatLon b, double beta_deg);

// Signed difference a - b of two bearings, in (-180, 180] [deg].
double bearing_diff_deg(double a, double b);
// A bearing folded into [0, 360).
double wrap_bearing_deg(double b);
// The angle between two lines of these directions [deg, 0..90].
double line_angle_deg(double a, double b);
