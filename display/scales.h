// Frequency grid ticks, the compass key to the hue circle, and the header title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Station;

struct Scales {
    std::vector<int16_t> tick_count;  // [bins_shown] grid spacings whose boundary falls in the row
    std::string header_text;          // the text printed at (text_x, text_y)
    int16_t text_x = 0, text_y = 0;   // pixel position of the header text
    std::string resolution_text;
};

void init_scales(Station& st);  // allocates tick_count
void build_ticks(Station& st, float spacing);
// All grid spacings of the start-up, in their order.
void build_grid(Station& st);
void draw_compass(Station& st);
void draw_header(Station& st);
