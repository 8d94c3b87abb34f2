// SPDX-License-Identifier: GPL-3.0-or-later
// Frequency grid ticks, the compass key to the hue circle, and the header title.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/options.h"
#include "gfx/colour_map.h"

struct Display;

struct Scales {
    // [bins_shown] number of grid spacings (500, 100, 10, 1, 0.1 Hz) with a
    // multiple in the row; the colour map paints that many edge columns white.
    std::vector<int16_t> tick_count;
    // The one header text buffer: whatever was last printed at (text_x, text_y)
    // (title, key summary, read-out line, status and capture messages).
    std::string header_text;
    int16_t text_x = 0, text_y = 0;  // pixel column and row of its first character cell
    std::string resolution_text;     // the bin width, e.g. " 5.41Hz/p" or " 50mHz/p"
    // A message holds the header until the operator moves the pointer away from
    // where it stood when the message came.
    bool message_held = false;
    int held_x = 0, held_y = 0;  // the pointer then, as the platform reported it
    bool held_known = true;      // ... and whether the window had had it by then
};

// The help line drawn at the start of the first header line on 1024-pixel screens.
// [pixels] the status and TX fields start this far left of the right edge.
inline constexpr int kFieldRight = 240;
inline constexpr const char* kKeySummary = "keys +- *_/ d <> s a n N c f q";

void init_scales(Display& d);  // allocates tick_count, all 0
// The grid as data for the colour map and the read-out.
inline GridTicks grid_ticks(const Scales& scales, const Options& options) {
    return GridTicks{scales.tick_count, options.screen_width};
}
// Counts spacing S [Hz] for every row whose upper edge (half a bin above the row
// frequency) passes a multiple of S since the row below. Row 0 never counts.
void build_ticks(Display& d, float spacing);
// All grid spacings of the start-up, in their order.
void build_grid(Display& d);
void draw_compass(Display& d);
// Composes the title line into header_text, text_x and resolution_text (no drawing).
void compose_title(Display& d);
// Prints the title line and, on 1024-pixel screens, the key summary.
void draw_header(Display& d);
// One line at the start of the first header row (messages of saves and exports),
// cut so that it ends before the status field, over blanks to that field: no
// older text shows through. It stays until the next message or until the
// operator moves the cursor (release_header_message).
void header_message(Display& d, const std::string& text);
// Ends a held message: its room blanked and the title drawn again.
void release_header_message(Display& d);
