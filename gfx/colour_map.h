// Level and direction of one bin become the colour of one pixel; invertible
// from the pixel alone (read-out and exports rely on it).
#pragma once

#include <cstdint>

#include "gfx/frame_buffer.h"

struct Station;

Rgb bin_colour(const Station& st, int16_t r, int16_t x, float power, float direction_re, float direction_im);
