// SPDX-License-Identifier: GPL-3.0-or-later
// Screen text drawn pixel by pixel with the captured 8 x 8 font.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/frame_buffer.h"
#include "platform/platform.h"

struct Screen;

struct GlyphTable {
    int16_t rows[256][8] = {};  // [code][row top to bottom], bit 7 (128) = leftmost pixel
};

// Fills GlyphTable for codes 32..255 from the platform's font; "" or the one
// line the start-up ends with when the font cannot be read.
std::string capture_font(GlyphTable& glyphs, Platform& platform);
void draw_text(Screen& screen, const std::string& text, int left, int top, Rgb colour);
void draw_text_white(Screen& screen, const std::string& text, int left, int top);
