// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/geodesy.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Gnomonic.hpp>

#include <cmath>
#include <numbers>

namespace {

// Wraps GeographicLib's WGS84 geodesics, converting kilometres to its metres and back and folding
// the azimuths it returns into 0..360. The angle helpers underlie the rest: the inverse solutions
// are folded by them, and cross_geodesics uses them to judge on which side of a station the
// crossing lies. Averages go through Earth-centred coordinates and crossings through a repeated
// projection, and both return nullopt where no usable point results. Nothing is kept between
// calls.
const GeographicLib::Geodesic& wgs84() { return GeographicLib::Geodesic::WGS84(); }

}  // namespace

double wrap_bearing_deg(double b) {
    double w = std::fmod(b, 360.0);
    if (w < 0) w += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360, which lies outside the
    // half-open range.
    return w >= 360.0 ? 0.0 : w;
}

double bearing_diff_deg(double a, double b) {
    // For 10 and 350 the remainder is -340, which the folding turns into 20; -180 becomes 180, so
    // opposite bearings have one value.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

double line_angle_deg(double a, double b) {
    const double d = std::fabs(bearing_diff_deg(a, b));
    // Lines have no sense of direction: 10 and 170 differ by 160 but cross at 20.
    return d > 90 ? 180 - d : d;
}

Geodesic2 geodesic_between(LatLon a, LatLon b) {
    double s12 = 0, azi1 = 0, azi2 = 0, m12 = 0;
    wgs84().Inverse(a.lat, a.lon, b.lat, b.lon, s12, azi1, azi2, m12);
    return {wrap_bearing_deg(azi1), wrap_bearing_deg(azi2), s12 / 1000.0, m12 / 1000.0};
}

double initial_bearing_deg(LatLon a, LatLon b) {
    double azi1 = 0, azi2 = 0;
    wgs84().Inverse(a.lat, a.lon, b.lat, b.lon, azi1, azi2);
    return wrap_bearing_deg(azi1);
}

double distance_km(LatLon a, LatLon b) {
    double s12 = 0;
    wgs84().Inverse(a.lat, a.lon, b.lat, b.lon, s12);
    return s12 / 1000.0;
}

LatLon destination(LatLon a, double bearing_deg, double dist_km) {
    LatLon p;
    wgs84().Direct(a.lat, a.lon, bearing_deg, dist_km * 1000.0, p.lat, p.lon);
    return p;
}

LatLon offset_km(LatLon p, double east_km, double north_km) {
    const double d = std::hypot(east_km, north_km);
    if (d == 0) return p;
    // East goes first, so the angle counts clockwise from north: equal east and north give 45.
    return destination(p, std::atan2(east_km, north_km) * 180.0 / std::numbers::pi, d);
}

std::optional<LatLon> mean_place(const std::vector<LatLon>& places) {
    if (places.empty()) return std::nullopt;
    const auto& earth = GeographicLib::Geocentric::WGS84();
    double sx = 0, sy = 0, sz = 0;
    for (LatLon p : places) {
        double x, y, z;
        earth.Forward(p.lat, p.lon, 0, x, y, z);
        sx += x;
        sy += y;
        sz += z;
    }
    const double n = static_cast<double>(places.size());
    sx /= n;
    sy /= n;
    sz /= n;
    // Opposite places cancel to a point near the Earth's centre, where no direction is meaningful;
    // the limit is about 6.4 m.
    if (std::hypot(sx, sy, sz) < 1e-6 * earth.EquatorialRadius()) return std::nullopt;
    // The mean lies below the surface; the point on the surface above it.
    LatLon m;
    double h;
    earth.Reverse(sx, sy, sz, m.lat, m.lon, h);
    return m;
}

std::optional<GeodesicCrossing> cross_geodesics(LatLon a, double alpha_deg, LatLon b, double beta_deg) {
    const GeographicLib::Gnomonic gnomonic(wgs84());
    // Start between the stations; each round re-centres the projection on the
    // last crossing, where geodesics are nearly straight.
    const Geodesic2 ab = geodesic_between(a, b);
    LatLon c = destination(a, ab.azi1_deg, 0.5 * ab.s12_km);
    for (int round = 0; round < 20; ++round) {
        // Each geodesic as two of its points near the centre.
        auto line = [&](LatLon s, double azi, double& x0, double& y0, double& dx, double& dy) {
            // At least 1 km, so that the two points stay distinct when the station itself is the
            // centre.
            const double reach = std::max(1.0, distance_km(s, c));
            const LatLon far = destination(s, azi, reach);
            double x1, y1;
            gnomonic.Forward(c.lat, c.lon, s.lat, s.lon, x0, y0);
            gnomonic.Forward(c.lat, c.lon, far.lat, far.lon, x1, y1);
            dx = x1 - x0;
            dy = y1 - y0;
            // The projection yields NaN for a point beyond its horizon.
            return std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1);
        };
        double ax, ay, adx, ady, bx, by, bdx, bdy;
        if (!line(a, alpha_deg, ax, ay, adx, ady) || !line(b, beta_deg, bx, by, bdx, bdy)) return std::nullopt;
        const double det = adx * bdy - ady * bdx;
        const double scale = std::hypot(adx, ady) * std::hypot(bdx, bdy);
        // det / scale is the sine of the angle between the lines; the negated test also refuses
        // NaN.
        if (!(std::fabs(det) > 1e-12 * scale)) return std::nullopt;  // parallel in the projection
        // With a at (0,0) heading (1,0) and b at (2,-1) heading (0,1), det is 1 and t is 2: they
        // meet at (2,0).
        const double t = ((bx - ax) * bdy - (by - ay) * bdx) / det;
        LatLon next;
        gnomonic.Reverse(c.lat, c.lon, ax + t * adx, ay + t * ady, next.lat, next.lon);
        if (!std::isfinite(next.lat) || !std::isfinite(next.lon)) return std::nullopt;
        const double moved = distance_km(c, next);
        c = next;
        // 0.1 mm; after 20 rounds the last crossing is taken as it is.
        if (moved < 1e-7) break;
    }
    GeodesicCrossing x;
    x.point = c;
    const Geodesic2 ga = geodesic_between(a, c), gb = geodesic_between(b, c);
    // The azimuth to the crossing agrees with the given one or opposes it, so 90 separates the
    // cases.
    x.ahead_a = std::fabs(bearing_diff_deg(ga.azi1_deg, alpha_deg)) < 90;
    x.ahead_b = std::fabs(bearing_diff_deg(gb.azi1_deg, beta_deg)) < 90;
    x.angle_deg = line_angle_deg(ga.azi2_deg, gb.azi2_deg);
    return x;
}
