// Level and direction of one bin become the colour of one pixel: brightness is
// the level, hue the bearing, saturation how clearly one direction dominates.
// Invertible from the pixel alone (the read-out and the exports rely on it):
// max + min component = 255 L, and the middle component gives the hue.
#pragma once

#include <cstdint>

#include "gfx/frame_buffer.h"

struct Station;

// The colour of displayed row r in screen column x for a bin of power P and
// cross spectrum (direction_re, direction_im); grid-tick columns are white.
// A bin without power (P <= 0) is black.
Rgb bin_colour(const Station& st, int16_t r, int16_t x, float power, float direction_re, float direction_im);

// Level brightness L of power P (P > 0) in the current level mode, before the
// brightness cap: 1 is full brightness.
float level_brightness(const Station& st, float power);
