// SPDX-License-Identifier: GPL-3.0-or-later
// The only path to the screen: single pixels through the banked window.
#pragma once

#include <cstdint>

struct Screen;

struct Rgb {
    int16_t red = 0, green = 0, blue = 0;  // 0..255; only the low byte is stored
    bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
};

// Position of the last access. current_bank is the only state carried between
// calls; start-up sets it to -1 before the mode is set, so that the first access
// positions the window.
struct FrameBuffer {
    int16_t current_bank = -1;  // bank shown in the window; -1 = none selected yet
    int32_t byte_address = 0;   // of the pixel's first byte in video memory
    int16_t bank = 0;
    int32_t window_offset = 0;  // below vwinsize
};

// x from the left, y from the top; no clipping (callers stay on the screen).
void put_pixel(Screen& screen, int x, int y, Rgb colour);
Rgb get_pixel(Screen& screen, int x, int y);
// get_pixel, then put_pixel at the same place; returns the colour that was there.
Rgb swap_pixel(Screen& screen, int x, int y, Rgb colour);
