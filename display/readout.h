// The mouse cursor box and its read-out line, computed back from the screen pixels.
#pragma once

#include <cstdint>
#include <string>

#include "gfx/frame_buffer.h"

struct Station;

struct ReadoutPanel {
    int16_t cursor_x = 0, cursor_y = 0;  // top-left pixel of the cursor box
    int16_t mouse_buttons = 0;           // bit 0 = left button
    int16_t box_w = 2, box_h = 4;        // box covers x..x+box_w, y..y+box_h
    Rgb saved[4];                        // colours covered by the four marks
    int16_t marks_x = 0, marks_y = 0;    // where the marks were last drawn
    int16_t readout_x = -1, readout_y = -1;  // cursor of the last computed read-out
    bool readout_valid = false;
    std::string readout_text;            // exactly 35 characters
    float cursor_freq = 0;               // [Hz] absolute
    float cursor_level = 0;              // [dB]
    int16_t cursor_doa = -1;             // [deg] 0..359, -1 = no hue
    float cursor_time = -1;              // [s of day] of the peak's column
    int16_t peak_sum = 0;                // brightness of the peak pixel (max + min)
    int16_t peak_max = 0;                // its largest component
};

inline constexpr float kPeakWidth = 5.9f;  // [dB]

void mouse_setup(Station& st);
void poll_mouse(Station& st);
void update_readout(Station& st, bool per_block);
void draw_marks(Station& st);
void remove_marks(Station& st);
void analyse_box(Station& st, int x, int y);
// Frequency of row y (column x gives the history column; sets cursor_time).
float pixel_frequency(Station& st, int x, int y);
float pixel_level(const Station& st, int brightness, int32_t column);
int16_t pixel_doa(Rgb colour);
// The read-out line for the last analysis, padded to 35 characters.
std::string compose_readout(const Station& st);
