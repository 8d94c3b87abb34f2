// SPDX-License-Identifier: GPL-3.0-or-later
// Screen text drawn pixel by pixel with the captured 8 x 8 font.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/frame_buffer.h"

struct Station;

struct GlyphTable {
    int16_t rows[256][8] = {};  // [code][row top to bottom], bit 7 (128) = leftmost pixel
};

// Fills GlyphTable for codes 32..255; ends start-up with one line when the font
// cannot be read.
void capture_font(Station& st);
void draw_text(Station& st, const std::string& text, int left, int top, Rgb colour);
void draw_text_white(Station& st, const std::string& text, int left, int top);
