// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum of the column under the cursor (F12) and the history of the
// cursor's frequency row (Shift-F12) as text files with CR LF line ends. Both
// read the picture back from the screen through a PictureReader, so they work
// the same on a live waterfall and on a replayed snapshot.
#pragma once

#include <cstdint>
#include <string>

#include "base/geometry.h"
#include "base/options.h"
#include "platform/platform.h"

// One screen pixel as the read-out measures it.
struct PixelReading {
    float freq = 0;     // [Hz] of the pixel's row
    float level = 0;    // [dB] of its brightness in its column's scale
    int16_t doa = -1;   // [deg] of its hue, -1 = none
};

// The read-out's box at one position, one pixel wide.
struct BoxReading {
    float time = -1;       // [s of day] clock of the peak's column; -1 = never painted
    float freq = 0;        // [Hz]
    float level = 0;       // [dB]
    int16_t doa = -1;      // [deg]
    bool on_mark = false;  // the box reads a grid tick or a time mark, no measurement
};

// The picture as the exports read it; the wiring binds it to the display.
class PictureReader {
public:
    virtual ~PictureReader() = default;
    // [s of day] the clock when history column `column` was painted; -1 = never.
    virtual float column_clock(int32_t column) = 0;
    // Screen pixel (x, y) of history column `column`.
    virtual PixelReading pixel(int x, int y, int32_t column) = 0;
    // The box at (x, y).
    virtual BoxReading box(int x, int y) = 0;
};

// Where the exports read: the cursor box and the painting position.
struct ExportPlace {
    int cursor_x = 0, cursor_y = 0;  // top-left pixel of the cursor box
    int box_w = 0, box_h = 0;        // box covers x..x+box_w, y..y+box_h
    int column_x = 0;                // screen column the waterfall paints next
    int strip_index = 0;             // ... in this strip
    float cursor_freq = 0;           // [Hz] of the last read-out
};

// spectrum_prefix + hhmmss + ".txt": one line per displayed bin of the column
// through the box centre. Returns the header's line ("" when the column was
// never painted).
std::string export_spectrum(PictureReader& picture, const ExportPlace& place, const Options& options,
                            const Geometry& geometry, Platform& platform);
// log_prefix + hhmmss + ".txt": one line per painted column, oldest first,
// leaving out the columns where the box reads a grid tick or a time mark.
// Returns the header's line.
std::string export_log(PictureReader& picture, const ExportPlace& place, const Options& options,
                       const Geometry& geometry, Platform& platform);

// The time of day shown for a column's clock reading: the UTC offset taken off,
// wrapped into the day.
float column_time_of_day(const Geometry& g, float clock);
