#include "gfx/colour_map.h"

#include "app/station.h"
// (filled in by the graphics work)
Rgb bin_colour(const Station&, int16_t, int16_t, float, float, float) { return Rgb{}; }
