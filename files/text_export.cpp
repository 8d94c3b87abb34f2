// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_export.h"

#include <cmath>

#include "base/format.h"
#include "display/display.h"
#include "files/bmp_snapshot.h"
#include "platform/files.h"

namespace {

// Strip of screen row y, clamped to the last strip (the rows below it).
int strip_of_row(const Display& d, int y) {
    const Geometry& g = d.geometry;
    int s = (y - g.header_height) / g.strip_height;
    return s > d.options.strips - 1 ? d.options.strips - 1 : s;
}

int brightness(Rgb c) {
    int hi = c.red, lo = c.red;
    for (int v : {int(c.green), int(c.blue)}) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    }
    return hi + lo;
}

// Written in one piece, so that a failed write leaves no partial file; "" or
// the header line that tells why it failed.
std::string write_export(const std::string& name, const std::string& text) {
    std::string why;
    if (write_file_whole(posix_path(name), text, why) == 0) return "";
    return "cannot write " + name + ": " + why;
}

}  // namespace

float column_time_of_day(const Geometry& g, float clock) {
    float t = clock - g.utc_offset_s;
    if (t < 0) t = t + 86400;
    return t;
}

void export_spectrum(Display& d) {
    if (d.options.readout_on == 0) return;
    const Geometry& g = d.geometry;
    const int32_t w = d.options.screen_width;
    remove_marks(d);

    // The column through the box centre.
    int x = d.readout.cursor_x + d.readout.box_w / 2;
    int y = d.readout.cursor_y + d.readout.box_h / 2;
    if (x >= w) x = w - 1;
    const int s = strip_of_row(d, y);
    const int32_t k = s * w + x;
    const int bottom = (s + 1) * g.strip_height + g.header_height - 1;

    if (d.waterfall.column_time[static_cast<size_t>(k)] >= 0) {
        const float t = column_time_of_day(d.geometry, d.waterfall.column_time[static_cast<size_t>(k)]);
        std::string text = " time " + number_item(t) + "s" + kCrLf;
        text += std::string(" freq/Hz level/dB DOA/deg") + kCrLf;
        for (int row = bottom; row >= bottom - g.bins_shown + 1; --row) {
            Rgb c = get_pixel(d.screen, x, row);
            int16_t doa = pixel_doa(c);
            float freq = pixel_frequency(d, x, row);
            float level = pixel_level(d, brightness(c), k);
            level = static_cast<float>(std::floor(10.0 * level + 0.5) / 10.0);
            text += number_item(freq) + number_item(level) + number_item(doa) + kCrLf;
        }
        const std::string name = d.options.spectrum_prefix + file_time_stamp(d.platform) + ".txt";
        std::string failure = write_export(name, text);
        header_message(d, failure.empty() ? "spectrum saved for" + format_number(t) + "s  " : failure);
    }
    draw_marks(d);
}

void export_log(Display& d) {
    if (d.options.readout_on == 0) return;
    const Geometry& g = d.geometry;
    ReadoutPanel& ro = d.readout;
    const int32_t w = d.options.screen_width;
    remove_marks(d);

    std::string text = std::string(" time/s freq/Hz level/dB DOA/deg") + kCrLf;
    const int16_t keep_x = ro.cursor_x, keep_y = ro.cursor_y, keep_w = ro.box_w;
    // One pixel wide, so that each analysis sees only its own column.
    ro.box_w = 0;

    // The cursor's row within its strip, followed through every strip.
    const int s0 = strip_of_row(d, ro.cursor_y);
    const int r = ro.cursor_y - g.header_height - s0 * g.strip_height;

    // From the column painted next (the oldest picture) round to the newest.
    int col = d.waterfall.column_x;
    int strip = d.waterfall.strip_index;
    for (int32_t n = 0; n < g.history_columns; ++n) {
        ro.cursor_x = static_cast<int16_t>(col);
        ro.cursor_y = static_cast<int16_t>(g.header_height + strip * g.strip_height + r);
        analyse_box(d, ro.cursor_x, ro.cursor_y);
        // A grid tick or time mark under the box is no measurement of the row.
        if (ro.cursor_time >= 0 && !ro.peak_on_mark) {
            text += number_item(column_time_of_day(d.geometry, ro.cursor_time)) + number_item(ro.cursor_freq) +
                    number_item(ro.cursor_level) + number_item(ro.cursor_doa) + kCrLf;
        }
        if (++col >= w) {
            col = 0;
            if (++strip >= d.options.strips) strip = 0;
        }
    }

    ro.cursor_x = keep_x;
    ro.cursor_y = keep_y;
    ro.box_w = keep_w;
    const std::string name = d.options.log_prefix + file_time_stamp(d.platform) + ".txt";
    std::string failure = write_export(name, text);
    draw_marks(d);
    header_message(d, failure.empty() ? "log saved for" + format_number(ro.cursor_freq) + "Hz  " : failure);
}
