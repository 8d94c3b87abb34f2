// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/waterfall.h"

#include <cmath>
#include <limits>

#include "base/format.h"
#include "display/display.h"
#include "base/column.h"
#include "gfx/colour_map.h"
#include "gfx/frame_buffer.h"

namespace {

// The level scale a column painted now is recorded with: the dB window in
// mode 1, else the mode marker and the dB value that full brightness stands for.
void current_scale(const Display& d, float& lo, float& hi) {
    const Options& o = d.options;
    if (o.level_mode == 1) {
        lo = o.db_min;
        hi = o.db_max;
    } else {
        lo = static_cast<float>(1024 + o.level_mode);
        hi = static_cast<float>(std::log(static_cast<double>(o.amp_max) / 100.0) * 2.0 *
                                static_cast<double>(d.geometry.db_factor));
    }
}

int16_t first_strip_bottom(const Geometry& g) {
    return static_cast<int16_t>(g.strip_height + g.header_height - 1);
}

}  // namespace

void init_waterfall(Display& d) {
    Waterfall& wf = d.waterfall;
    size_t n = static_cast<size_t>(d.geometry.history_columns > 0 ? d.geometry.history_columns : 0);
    wf.scale_lo.assign(n, 0.0f);
    wf.scale_hi.assign(n, 0.0f);
    wf.column_time.assign(n, 0.0f);
    wf.column_x = 0;
    wf.strip_index = 0;
    wf.strip_bottom = first_strip_bottom(d.geometry);
    wf.history_index = 0;
    wf.last_mark = -1;
}

void paint_bin(Display& d, int16_t r, float power, float direction_re, float direction_im) {
    Rgb c = bin_colour(colour_settings(d.options, d.geometry), grid_ticks(d.scales, d.options), r,
                       d.waterfall.column_x, power, direction_re, direction_im);
    put_pixel(d.screen, d.waterfall.column_x, d.waterfall.strip_bottom - r, c);
}

void paint_column(Display& d, const Column& column) {
    // The colours of the whole column first, in one loop over the bins.
    std::vector<Rgb>& colours = d.waterfall.colours;
    column_colours(colour_settings(d.options, d.geometry), grid_ticks(d.scales, d.options), d.waterfall.column_x,
                   column.power, column.direction_re, column.direction_im, colours);
    const int16_t rows = static_cast<int16_t>(column.power.size());
    for (int16_t r = 0; r < rows; ++r) put_pixel(d.screen, d.waterfall.column_x, d.waterfall.strip_bottom - r, colours[static_cast<size_t>(r)]);
    finish_column(d, column.clock_time);
}

void finish_column(Display& d) { finish_column(d, d.platform.clock_seconds()); }

void finish_column(Display& d, float now) {
    Waterfall& wf = d.waterfall;
    const Geometry& g = d.geometry;

    // A mark pair at the bottom and top row of the band in the first column
    // finished in each new interval; never in the very first column.
    int32_t k = floor_to_long(static_cast<double>(now) / static_cast<double>(d.options.time_mark_interval));
    if (k != wf.last_mark) {
        if (wf.last_mark >= 0) {
            const Rgb white{255, 255, 255};
            put_pixel(d.screen, wf.column_x, wf.strip_bottom, white);
            put_pixel(d.screen, wf.column_x, wf.strip_bottom - g.bins_shown + 1, white);
        }
        wf.last_mark = k;
    }

    size_t h = static_cast<size_t>(wf.history_index);
    current_scale(d, wf.scale_lo[h], wf.scale_hi[h]);
    wf.column_time[h] = now;

    ++wf.history_index;
    ++wf.column_x;
    if (wf.column_x >= d.options.screen_width) {
        wf.column_x = 0;
        ++wf.strip_index;
        wf.strip_bottom = static_cast<int16_t>(wf.strip_bottom + g.strip_height);
        if (wf.strip_index == d.options.strips) {
            wf.strip_index = 0;
            wf.strip_bottom = first_strip_bottom(g);
            wf.history_index = 0;
        }
    }
}

void fill_replay_history(Display& d) {
    Waterfall& wf = d.waterfall;
    const Options& o = d.options;
    const Geometry& g = d.geometry;
    float lo = 0, hi = 0;
    current_scale(d, lo, hi);
    // Columns are taken to be N x AV / 2 frames apart, so the read-out shows the
    // time since the picture's first column.
    double frames = static_cast<double>(g.fft_size) * o.average_count;
    double two_rates = 2.0 * static_cast<double>(o.sample_rate_single);
    for (size_t c = 0; c < wf.column_time.size(); ++c) {
        wf.scale_lo[c] = lo;
        wf.scale_hi[c] = hi;
        wf.column_time[c] = static_cast<float>(frames * static_cast<double>(c) / two_rates +
                                               static_cast<double>(g.utc_offset_s));
    }
}
