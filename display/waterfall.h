// SPDX-License-Identifier: GPL-3.0-or-later
// The direction-coloured waterfall: columns painted left to right into the
// strips, with time marks and a history record per screen column.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/frame_buffer.h"

struct Column;
struct Display;

struct Waterfall {
    int16_t column_x = 0;       // screen column of the column being built, 0..W-1
    int16_t strip_index = 0;    // strip being painted, 0..strips-1
    int16_t strip_bottom = 0;   // bottom screen row of that strip (row 0 of the band)
    // strip_index x W + column_x, kept in step with the two. 32 bits: with many
    // strips the history outgrows a 16-bit index (32 strips of 1024 columns).
    int32_t history_index = 0;
    int32_t last_mark = -1;     // floor(clock / TI) of the last time mark; -1 = none yet
    // Column history, [history_columns] each, indexed like history_index.
    std::vector<float> scale_lo;     // db_min of the column (mode 1) or the marker 1024 + level_mode
    std::vector<float> scale_hi;     // db_max (mode 1) or 20 log10(amp_max / 100): the dB of L = 1
    std::vector<float> column_time;  // [s of day] clock when finished; -1 = never painted
    std::vector<Rgb> colours;        // [bins_shown] the column being painted, row 0 = bin_low
};

// Level-mode markers in scale_lo of a column painted in modes 0, 2 and 3.
inline constexpr float kScaleLinear = 1024.0f;
inline constexpr float kScaleRoot = 1026.0f;
inline constexpr float kScaleLogTop = 1027.0f;

// Allocates the history for the geometry's sizes and sets the painting position.
void init_waterfall(Display& d);
// Row r of the column being built (r = 0 at the bottom of the strip).
void paint_bin(Display& d, int16_t r, float power, float direction_re, float direction_im);
// Time mark, history record and advance to the next column; now [s of day] is
// the column's clock time (the one-argument form reads the clock).
void finish_column(Display& d, float now);
void finish_column(Display& d);
// A finished column painted: every bin, then finish_column at its clock time.
void paint_column(Display& d, const Column& column);
// Replay start: the history of every column as the replayed picture implies
// (the current level scale; columns N x AV / 2 frames apart from 0 s).
void fill_replay_history(Display& d);
