// SPDX-License-Identifier: GPL-3.0-or-later
// Level and direction of one bin become the colour of one pixel: brightness is
// the level, hue the bearing, saturation how clearly one direction dominates.
// Invertible from the pixel alone (the read-out and the exports rely on it):
// max + min component = 255 L, and the middle component gives the hue.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/geometry.h"
#include "base/options.h"
#include "gfx/frame_buffer.h"

// The settings a colour depends on, read once per column: painting a column
// then runs without reloading them for every pixel.
struct ColourSettings {
    int16_t level_mode;
    double amp_scale;
    double db_factor;
    float db_min;
    float db_scale;
    double gain;
    float rotation;
    int16_t white_on;
    double sqrt3;
};
ColourSettings colour_settings(const Options& options, const Geometry& geometry);

// The frequency grid as the colour map paints it: row r has tick_count[r]
// white columns at each edge of the screen.
struct GridTicks {
    std::span<const int16_t> tick_count;  // [bins_shown]
    int32_t screen_width = 0;
};
// Whether the grid paints column x of band row r (0 at the bottom) white.
bool grid_tick_at(const GridTicks& ticks, int r, int x);

// The colour of displayed row r in screen column x for a bin of power P and
// cross spectrum (direction_re, direction_im); grid-tick columns are white.
// A bin without power (P <= 0) is black.
Rgb bin_colour(const ColourSettings& c, const GridTicks& ticks, int16_t r, int16_t x, float power, float direction_re,
               float direction_im);

// bin_colour of every displayed row r of screen column x, into out [rows].
void column_colours(const ColourSettings& c, const GridTicks& ticks, int16_t x, std::span<const float> power,
                    std::span<const float> direction_re, std::span<const float> direction_im, std::vector<Rgb>& out);

// Level brightness L of power P (P > 0) in the current level mode, before the
// brightness cap: 1 is full brightness.
float level_brightness(const ColourSettings& c, float power);
