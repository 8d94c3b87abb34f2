// SPDX-License-Identifier: GPL-3.0-or-later
// The mouse cursor box and its read-out line, computed back from the screen
// pixels (so it works the same on a replayed snapshot).
#pragma once

#include <cstdint>
#include <string>

#include "gfx/frame_buffer.h"

struct Display;

struct ReadoutPanel {
    int16_t cursor_x = 0, cursor_y = 0;  // top-left pixel of the cursor box
    int16_t mouse_buttons = 0;           // bit 0 = left button
    int16_t box_w = 2, box_h = 4;        // box covers x..x+box_w, y..y+box_h (the log export narrows box_w)
    Rgb saved[4];                        // colours covered by the four marks, in corner order
    int16_t marks_x = 0, marks_y = 0;    // box position of the marks last drawn
    int16_t readout_x = -1, readout_y = -1;  // cursor of the last computed read-out
    int pointer_x = 0, pointer_y = 0;        // the pointer as last polled, before any clamping
    bool pointer_known = true;               // ... once the window has had it (MouseState::known)
    bool readout_valid = false;          // a read-out has been computed; never cleared
    std::string readout_text;            // the last read-out line, exactly 35 characters
    // Results of the last analyse_box.
    float cursor_freq = 0;               // [Hz] absolute, rounded to 1 / readout_rounding
    float cursor_level = 0;              // [dB] rounded to 0.1
    int16_t cursor_doa = -1;             // [deg] 0..359 clockwise from north, -1 = no hue
    float cursor_time = -1;              // [s of day] column_time of the peak's column
    int16_t peak_sum = 0;                // brightness of the peak pixel (largest + smallest component)
    int16_t peak_max = 0;                // its largest component
    int32_t peak_column = 0;             // history column of the peak pixel
    bool peak_on_mark = false;           // the peak or the neighbour read with it is a painted mark
};

inline constexpr float kPeakWidth = 5.9f;          // [dB] assumed width of a peak for the interpolation
inline constexpr int16_t kMarkSum = 764;           // component sum of the mark colour (white is 765)
inline constexpr float kBlackLevel = -199.0f;      // [dB] level of a black pixel
inline constexpr float kKneeDb = -2.498775f;       // [dB] 20 log10(0.75), the mode-3 knee
inline constexpr float kKneeBrightness = 191.25f;  // brightness of the mode-3 knee: 0.75 x 255
inline constexpr int kReadoutWidth = 35;           // characters of the read-out line

void mouse_setup(Display& d);
void poll_mouse(Display& d);
// The box follows the pointer; the read-out is computed again after a block
// (per_block) or, while the analysis is frozen, whenever the box moves.
void update_readout(Display& d, bool per_block, bool frozen);
void draw_marks(Display& d);    // at the cursor
void remove_marks(Display& d);  // at (marks_x, marks_y)
void analyse_box(Display& d, int x, int y);
// History column of screen pixel (x, y): its strip's column x.
int32_t pixel_column(const Display& d, int x, int y);
// Frequency [Hz] of row y in its strip; sets cursor_time from the pixel's column.
float pixel_frequency(Display& d, int x, int y);
// Level [dB] of a pixel of the given brightness (0..510) in history column `column`.
float pixel_level(const Display& d, int brightness, int32_t column);
// A grid tick or time mark at screen pixel (x, y): white where the waterfall
// paints its marks. Not a measurement.
bool painted_mark(Display& d, int x, int y);
// Bearing [deg] 0..359 of a pixel colour, -1 for grey, white and black.
int16_t pixel_doa(Rgb colour);
// Largest plus smallest component: 255 x L of the colour map.
int16_t pixel_brightness(Rgb colour);
// The read-out line for the last analysis, padded and cut to 35 characters.
std::string compose_readout(const Display& d);
