// SPDX-License-Identifier: GPL-3.0-or-later
// The PNG map of the network, drawn with cairo: Natural Earth's land and
// borders under a latitude/longitude grid with labels, the stations, the newest
// bearing lines of every signal, its fixes with their 95 % ellipses and
// frequencies, and under the frame a scale bar and the key of the symbols.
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

// [km] the scale bar's length: 1, 2 or 5 x 10^k, at most a fifth of frame_px.
double scale_bar_km(double km_per_px, double frame_px);
// [km] one pixel of the frame along the view's middle latitude.
double map_km_per_px(const MapView& v);

// The map as PNG bytes: the frame with the grid, the basemap and the network;
// under it the scale bar and the key of the symbols.
std::string map_png(const MapData& m, const MapView& v, const std::string& title);
