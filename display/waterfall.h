// The direction-coloured waterfall: columns painted left to right into the
// strips, with time marks and a history record per screen column.
#pragma once

#include <cstdint>
#include <vector>

struct Station;

struct Waterfall {
    int16_t column_x = 0;       // screen column of the column being built
    int16_t strip_index = 0;    // strip being painted
    int16_t strip_bottom = 0;   // bottom row of that strip
    int16_t history_index = 0;  // strip_index x W + column_x
    int32_t last_mark = -1;     // clock / TI of the last time mark; -1 = none yet
    // Column history, [history_columns] each.
    std::vector<float> scale_lo;     // db_min of the column (mode 1) or 1024 + level_mode
    std::vector<float> scale_hi;     // db_max (mode 1) or 20 log10(amp_max / 100) [dB]
    std::vector<float> column_time;  // [s of day] clock when finished; -1 = never painted
};

// Allocates the history (start-up step 4) and sets the painting position.
void init_waterfall(Station& st);
void paint_bin(Station& st, int16_t r, float power, float direction_re, float direction_im);
void finish_column(Station& st);
// Replay start: the history of every column as the replayed picture implies.
void fill_replay_history(Station& st);
