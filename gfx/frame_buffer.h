// The only path to the screen: single pixels through the banked window.
#pragma once

#include <cstdint>

struct Station;

struct Rgb {
    int16_t red = 0, green = 0, blue = 0;  // 0..255; only the low byte is stored
    bool operator==(const Rgb& o) const { return red == o.red && green == o.green && blue == o.blue; }
};

struct FrameBuffer {
    int16_t current_bank = -1;  // bank shown in the window; -1 = none selected yet
    int32_t byte_address = 0;   // of the pixel's first byte in video memory
    int16_t bank = 0;
    int32_t window_offset = 0;  // below vwinsize
};

void put_pixel(Station& st, int x, int y, Rgb colour);
Rgb get_pixel(Station& st, int x, int y);
Rgb swap_pixel(Station& st, int x, int y, Rgb colour);
