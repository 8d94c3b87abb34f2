// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/scales.h"

#include <cmath>
#include <limits>

#include "base/format.h"
#include "display/display.h"
#include "gfx/text.h"

namespace {

// Absolute frequency [Hz] at bin position b (fractional bins allowed).
double bin_frequency(const Display& d, double b) {
    const Options& o = d.options;
    // Decimation stretches the transform over more time, so it divides the bin width: 48000 Hz, an
    // fft_size of 4096 and decimation 2 give 48000 / 8192 = 5.86 Hz per bin.
    double per_bin = static_cast<double>(d.geometry.fft_size) * o.decimation;
    return b / per_bin * static_cast<double>(o.sample_rate_single) + o.mix_freq + static_cast<double>(o.base_freq);
}

}  // namespace

void init_scales(Display& d) {
    // A geometry without rows gives an empty table rather than a negative count turned into a huge
    // size_t.
    int16_t n = d.geometry.bins_shown;
    d.scales.tick_count.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
}

void build_ticks(Display& d, float spacing) {
    const Geometry& g = d.geometry;
    std::vector<int16_t>& ticks = d.scales.tick_count;
    double s = static_cast<double>(spacing);
    // Seeded with row 0's own upper edge, so the first pass compares equal. With 5 Hz bins from 0
    // Hz and spacing 100, bin 19 ends at 97.5 (floor 0) and bin 20 at 102.5 (floor 1): the row of
    // 100 Hz gets the tick.
    int32_t prev = floor_to_long(bin_frequency(d, g.bin_low + 0.5) / s);
    for (int r = 0; r < g.bins_shown && r < static_cast<int>(ticks.size()); ++r) {
        int32_t cur = floor_to_long(bin_frequency(d, r + 0.5 + g.bin_low) / s);
        if (cur != prev) {
            prev = cur;
            // A row counts once per call, even if it passes several multiples; calls with other
            // spacings add to it.
            ++ticks[static_cast<size_t>(r)];
        }
    }
}

void build_grid(Display& d) {
    float bw = d.geometry.bin_width;
    // Counts add up, so a 500 Hz row also gets the 100 Hz count; a second run without init_scales
    // would double them.
    build_ticks(d, 500.0f);
    build_ticks(d, 100.0f);
    // Each finer spacing joins only when its lines lie more than ten rows apart.
    if (bw < 1.0f) build_ticks(d, 10.0f);
    if (bw < 0.1f) build_ticks(d, 1.0f);
    if (bw < 0.01f) build_ticks(d, 0.1f);
}

void draw_compass(Display& d) {
    // The colours of the four cardinal bearings at full level and saturation,
    // and of an undirected signal: a key to the hue circle.
    int x0 = d.options.screen_width - 24;
    draw_text(d.screen, "E", x0 + 10, 30, Rgb{255, 0, 0});
    draw_text(d.screen, "N", x0, 20, Rgb{128, 0, 255});
    draw_text(d.screen, "W", x0 - 10, 30, Rgb{0, 255, 255});
    draw_text(d.screen, "S", x0, 40, Rgb{128, 255, 0});
    draw_text(d.screen, "+", x0, 30, Rgb{128, 128, 128});
}

void compose_title(Display& d) {
    const Options& o = d.options;
    const Geometry& g = d.geometry;
    Scales& sc = d.scales;
    int32_t w = o.screen_width;

    sc.header_text = "";
    sc.text_x = 0;
    if (w >= 800) {
        sc.header_text = "Moravine by Tesvo";
        sc.text_x = 280;
    }
    // Must follow the test above, which has already set 280 for this width.
    if (w == 800) sc.text_x = 48;
    if (w == 640) {
        sc.header_text = "";
        sc.text_x = 272;
    }

    double per_bin = static_cast<double>(g.fft_size) * o.decimation;
    double sr = static_cast<double>(o.sample_rate_single);
    double fb = static_cast<double>(o.base_freq);
    int32_t f_lo = round_to_long(g.bin_low / per_bin * sr + fb + o.mix_freq);
    int32_t f_hi = round_to_long(o.mix_freq + (fb + sr * (g.bin_high / per_bin)));
    sc.header_text += format_number(f_lo) + ".." + format_number(f_hi) + "Hz";

    float bw = static_cast<float>(sr / per_bin);
    // 5.859 is shown as 5.86 Hz, 0.05 as 50 mHz.
    if (bw >= 0.1f)
        sc.resolution_text = format_number(static_cast<float>(std::floor(100.0 * bw + 0.5) / 100.0)) + "Hz/p";
    else
        sc.resolution_text = format_number(static_cast<float>(std::floor(1000.0 * bw + 0.5))) + "mHz/p";
    if (w > 640) sc.header_text += sc.resolution_text;
}

void draw_header(Display& d) {
    Scales& sc = d.scales;
    compose_title(d);
    sc.text_y = 0;
    draw_text_white(d.screen, sc.header_text, sc.text_x, sc.text_y);
    if (d.options.screen_width == 1024) {
        // The summary's 30 characters of 8 pixels end at 240, short of the title at 280.
        sc.text_x = 0;
        sc.header_text = kKeySummary;
        draw_text_white(d.screen, sc.header_text, sc.text_x, sc.text_y);
    }
}

namespace {
// Everything left of the status field is free for a message [characters].
long message_room(const Display& d) { return (d.options.screen_width - kFieldRight) / 8; }
}  // namespace

void header_message(Display& d, const std::string& text) {
    // A 1024-pixel screen has room for (1024 - 240) / 8 = 98 characters.
    const long room = message_room(d);
    Scales& sc = d.scales;
    sc.header_text = left_part(text, room);
    sc.text_x = 0;
    sc.text_y = 0;
    draw_text_white(d.screen, fit_width(sc.header_text, room), 0, 0);
    sc.message_held = true;
    const MouseState pointer = d.platform.mouse();
    sc.held_x = pointer.x;
    sc.held_y = pointer.y;
    sc.held_known = pointer.known;
}

void release_header_message(Display& d) {
    Scales& sc = d.scales;
    sc.message_held = false;
    // Blanked first, because the title starts at text_x and would leave message remains beside it.
    draw_text_white(d.screen, std::string(static_cast<size_t>(message_room(d)), ' '), 0, 0);
    draw_header(d);
}
