// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/geodesy.h"

#include <cmath>
#include <numbers>

namespace {
// Angles enter and leave these functions in degrees: multiply by this for the trigonometry, divide
// to go back.
constexpr double kRad = std::numbers::pi / 180.0;
}

// A unit vector from the Earth's centre: x towards latitude 0, longitude 0, y towards longitude 90
// east, z towards the north pole.
Vec3 to_vector(LatLon p) {
    const double la = p.lat * kRad, lo = p.lon * kRad;
    return {std::cos(la) * std::cos(lo), std::cos(la) * std::sin(lo), std::sin(la)};
}

// The length of v does not matter, since both atan2 calls depend only on ratios.
LatLon to_latlon(const Vec3& v) {
    return {std::atan2(v[2], std::hypot(v[0], v[1])) / kRad, std::atan2(v[1], v[0]) / kRad};
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// A zero vector has no direction and gives NaN components.
Vec3 normalized(const Vec3& a) {
    const double n = norm(a);
    return {a[0] / n, a[1] / n, a[2] / n};
}

double wrap_bearing_deg(double b) {
    double w = std::fmod(b, 360.0);
    if (w < 0) w += 360.0;
    // A tiny negative remainder such as -1e-20 rounds to exactly 360 once 360 is added; it must
    // become 0 to keep the range [0, 360).
    return w >= 360.0 ? 0.0 : w;
}

// The signed turn from b to a in (-180, 180]: for a = 10, b = 350 the remainder is -340, which
// becomes 20.
double bearing_diff_deg(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

double initial_bearing_deg(LatLon a, LatLon b) {
    const double la1 = a.lat * kRad, la2 = b.lat * kRad, dlo = (b.lon - a.lon) * kRad;
    const double y = std::sin(dlo) * std::cos(la2);
    const double x = std::cos(la1) * std::sin(la2) - std::sin(la1) * std::cos(la2) * std::cos(dlo);
    return wrap_bearing_deg(std::atan2(y, x) / kRad);
}

double distance_km(LatLon a, LatLon b) {
    // atan2 of the cross and dot products: accurate at every distance.
    const Vec3 va = to_vector(a), vb = to_vector(b);
    return std::atan2(norm(cross(va, vb)), dot(va, vb)) * kEarthRadiusKm;
}

Vec3 east_at(LatLon p) {
    const double lo = p.lon * kRad;
    return {-std::sin(lo), std::cos(lo), 0.0};
}

Vec3 north_at(LatLon p) {
    const double la = p.lat * kRad, lo = p.lon * kRad;
    return {-std::sin(la) * std::cos(lo), -std::sin(la) * std::sin(lo), std::cos(la)};
}

namespace {
// The unit tangent at p pointing along the bearing.
Vec3 heading(LatLon p, double bearing_deg) {
    const double b = bearing_deg * kRad;
    const Vec3 e = east_at(p), n = north_at(p);
    return {n[0] * std::cos(b) + e[0] * std::sin(b), n[1] * std::cos(b) + e[1] * std::sin(b),
            n[2] * std::cos(b) + e[2] * std::sin(b)};
}
}  // namespace

LatLon destination(LatLon a, double bearing_deg, double dist_km) {
    const double d = dist_km / kEarthRadiusKm;
    const Vec3 p = to_vector(a), t = heading(a, bearing_deg);
    // p and t are perpendicular unit vectors, so turning by the angle d from p towards t stays on
    // the sphere.
    return to_latlon({p[0] * std::cos(d) + t[0] * std::sin(d), p[1] * std::cos(d) + t[1] * std::sin(d),
                      p[2] * std::cos(d) + t[2] * std::sin(d)});
}

// Points on the great circle have a zero dot product with this normal; those to the left of the
// heading have a positive one.
Vec3 great_circle_normal(LatLon p, double bearing_deg) {
    return normalized(cross(to_vector(p), heading(p, bearing_deg)));
}

LatLon offset_km(LatLon p, double east_km, double north_km) {
    const double d = std::hypot(east_km, north_km);
    if (d == 0) return p;
    // East goes first so that the angle runs clockwise from north: 3 km east and 4 km north give 5
    // km at about 36.9 degrees.
    return destination(p, std::atan2(east_km, north_km) / kRad, d);
}
