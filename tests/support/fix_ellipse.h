// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a place lies inside a fix's 95 % ellipse (in the tangent plane at the fix).
#pragma once

#include <cmath>

#include "tools/fix/fix_solver.h"

inline bool inside_ellipse(const Fix& f, LatLon p) {
    const double rad = M_PI / 180;
    const double d = distance_km(f.pos, p), b = initial_bearing_deg(f.pos, p) * rad;
    const double east = d * std::sin(b), north = d * std::cos(b);
    const double az = f.err_azimuth_deg * rad;
    const double along = east * std::sin(az) + north * std::cos(az);
    const double across = east * std::cos(az) - north * std::sin(az);
    return std::pow(along / f.err_major_km, 2) + std::pow(across / f.err_minor_km, 2) <= 1;
}
