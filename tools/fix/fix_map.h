// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG map of the network, drawn with cairo: a latitude/longitude grid with
// labels, the stations, the newest bearing lines of every signal, and its
// fixes with their 95 % ellipses and frequencies.
#pragma once

#include <string>

#include "tools/fix/fix_outputs.h"

struct MapView {
    int width = 1000;   // [px]
    int height = 800;   // [px]
    double lat_min = 0, lat_max = 0, lon_min = 0, lon_max = 0;  // shown area [deg]
};

// The area that holds the stations and fixes with a margin, in the image's proportions.
MapView fit_view(const MapData& m, int width, int height);
// Pixel position of a point in the view (x right, y down).
void view_xy(const MapView& v, LatLon p, double& x, double& y);
// The grid step [deg] that gives a handful of lines over span_deg.
double grid_step_deg(double span_deg);

// The map as PNG bytes.
std::string map_png(const MapData& m, const MapView& v, const std::string& title);
