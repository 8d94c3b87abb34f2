// SPDX-License-Identifier: GPL-3.0-or-later
// Positions and great circles on the sphere the network draws its maps on:
// WGS84 degrees taken on a sphere of radius 6371.0088 km (the mean Earth
// radius), which is well inside the accuracy of a bearing at LF.
#pragma once

#include <array>

inline constexpr double kEarthRadiusKm = 6371.0088;

struct LatLon {
    double lat = 0;  // [deg], north positive
    double lon = 0;  // [deg], east positive
};

using Vec3 = std::array<double, 3>;  // Earth-centred unit vector: x to (0,0), z to the north pole

Vec3 to_vector(LatLon p);
LatLon to_latlon(const Vec3& v);
double dot(const Vec3& a, const Vec3& b);
Vec3 cross(const Vec3& a, const Vec3& b);
double norm(const Vec3& a);
Vec3 normalized(const Vec3& a);

// Initial great-circle bearing from a to b [deg, 0..360, clockwise from true north].
double initial_bearing_deg(LatLon a, LatLon b);
// Great-circle distance [km].
double distance_km(LatLon a, LatLon b);
// The point reached from a along the great circle of initial bearing [deg] after dist_km.
LatLon destination(LatLon a, double bearing_deg, double dist_km);
// Unit vectors of the local east and north directions at p.
Vec3 east_at(LatLon p);
Vec3 north_at(LatLon p);
// The unit normal of the great circle that leaves p at the bearing: a point q
// lies on it where dot(normal, q) = 0.
Vec3 great_circle_normal(LatLon p, double bearing_deg);
// The point displaced from p by east_km and north_km in the tangent plane at p,
// mapped back onto the sphere (exact along any single direction).
LatLon offset_km(LatLon p, double east_km, double north_km);
// Signed difference a - b of two bearings, in (-180, 180] [deg].
double bearing_diff_deg(double a, double b);
// A bearing folded into [0, 360).
double wrap_bearing_deg(double b);
