// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/text_export.h"

#include <cmath>

#include "base/format.h"
#include "files/bmp_snapshot.h"
#include "platform/files.h"

namespace {

// Strip of screen row y, clamped to the last strip (the rows below it).
int strip_of_row(const Options& o, const Geometry& g, int y) {
    int s = (y - g.header_height) / g.strip_height;
    return s > o.strips - 1 ? o.strips - 1 : s;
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

std::string export_spectrum(PictureReader& picture, const ExportPlace& place, const Options& o, const Geometry& g,
                            Platform& platform) {
    const int32_t w = o.screen_width;
    // The column through the box centre.
    int x = place.cursor_x + place.box_w / 2;
    int y = place.cursor_y + place.box_h / 2;
    if (x >= w) x = w - 1;
    const int s = strip_of_row(o, g, y);
    const int32_t k = s * w + x;
    const int bottom = (s + 1) * g.strip_height + g.header_height - 1;

    const float clock = picture.column_clock(k);
    if (clock < 0) return "";
    const float t = column_time_of_day(g, clock);
    std::string text = " time " + number_item(t) + "s" + kCrLf;
    text += std::string(" freq/Hz level/dB DOA/deg") + kCrLf;
    for (int row = bottom; row >= bottom - g.bins_shown + 1; --row) {
        const PixelReading p = picture.pixel(x, row, k);
        const float level = static_cast<float>(std::floor(10.0 * p.level + 0.5) / 10.0);
        text += number_item(p.freq) + number_item(level) + number_item(p.doa) + kCrLf;
    }
    const std::string name = o.spectrum_prefix + file_time_stamp(platform) + ".txt";
    std::string failure = write_export(name, text);
    return failure.empty() ? "spectrum saved for" + format_number(t) + "s  " : failure;
}

std::string export_log(PictureReader& picture, const ExportPlace& place, const Options& o, const Geometry& g,
                       Platform& platform) {
    const int32_t w = o.screen_width;
    std::string text = std::string(" time/s freq/Hz level/dB DOA/deg") + kCrLf;

    // The cursor's row within its strip, followed through every strip.
    const int s0 = strip_of_row(o, g, place.cursor_y);
    const int r = place.cursor_y - g.header_height - s0 * g.strip_height;

    // From the column painted next (the oldest picture) round to the newest.
    int col = place.column_x;
    int strip = place.strip_index;
    float freq = place.cursor_freq;
    for (int32_t n = 0; n < g.history_columns; ++n) {
        const BoxReading b = picture.box(col, g.header_height + strip * g.strip_height + r);
        freq = b.freq;
        // A grid tick or time mark under the box is no measurement of the row.
        if (b.time >= 0 && !b.on_mark) {
            text += number_item(column_time_of_day(g, b.time)) + number_item(b.freq) + number_item(b.level) +
                    number_item(b.doa) + kCrLf;
        }
        if (++col >= w) {
            col = 0;
            if (++strip >= o.strips) strip = 0;
        }
    }

    const std::string name = o.log_prefix + file_time_stamp(platform) + ".txt";
    std::string failure = write_export(name, text);
    return failure.empty() ? "log saved for" + format_number(freq) + "Hz  " : failure;
}
