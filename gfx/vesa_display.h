// The true-colour mode of the configured size and how its video memory is reached.
#pragma once

#include <cstdint>

struct Station;

struct VesaDisplay {
    uint16_t mode = 0;               // VBE mode number
    int32_t vwinseg = 0;             // window A segment
    int32_t vwinsize = 0;            // [bytes] window size, a power of two
    int32_t vgranularity = 0;        // [bytes]
    int32_t granules_per_window = 0;
    int32_t window_mask = 0;         // vwinsize - 1
    int32_t widtb = 0;               // [bytes per scan line]
    int16_t depthb = 3;              // [bytes per pixel]
    int16_t vbothwin = 0;            // window B moves with window A
};

// Picks, checks and sets the mode; ends the program with one of its two
// messages when the adapter cannot give it.
void set_mode(Station& st);
void set_window_position(Station& st, int16_t bank);
