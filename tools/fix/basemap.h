// SPDX-License-Identifier: GPL-3.0-or-later
// Coastlines and borders for the PNG maps, from Natural Earth's TopoJSON as
// the npm package world-atlas carries it (the same data the live map draws).
#pragma once

#include <string>
#include <vector>

#include "base/geodesy.h"

struct Basemap {
    std::vector<std::vector<LatLon>> land;     // closed rings of land (outer rings and holes)
    std::vector<std::vector<LatLon>> borders;  // lines between two countries
};

// Reads a TopoJSON topology with the objects "land" and "countries"; false
// with the reason when it is none.
bool read_basemap(const std::string& topojson, Basemap& out, std::string& why);
// The basemap compiled into the tool (Natural Earth 1:50 million), read once.
const Basemap& natural_earth();
