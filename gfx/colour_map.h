// SPDX-License-Identifier: GPL-3.0-or-later
// Level and direction of one bin become the colour of one pixel: brightness is
// the level, hue the bearing, saturation how clearly one direction dominates.
// Invertible from the pixel alone (the read-out and the exports rely on it):
// max + min component = 255 L, and the middle component gives the hue.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gfx/frame_buffer.h"

struct Station;

// The colour of displayed row r in screen column x for a bin of power P and
// cross spectrum (direction_re, direction_im); grid-tick columns are white.
// A bin without power (P <= 0) is black.
Rgb bin_colour(const Station& st, int16_t r, int16_t x, float power, float direction_re, float direction_im);

// bin_colour of every displayed row r of screen column x, into out [rows].
void column_colours(const Station& st, int16_t x, std::span<const float> power, std::span<const float> direction_re,
                    std::span<const float> direction_im, std::vector<Rgb>& out);

// Level brightness L of power P (P > 0) in the current level mode, before the
// brightness cap: 1 is full brightness.
float level_brightness(const Station& st, float power);
