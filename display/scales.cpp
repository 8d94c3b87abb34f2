// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/scales.h"

#include <cmath>
#include <limits>

#include "base/format.h"
#include "app/station.h"
#include "gfx/text.h"

namespace {

// Absolute frequency [Hz] at bin position b (fractional bins allowed).
double bin_frequency(const Station& st, double b) {
    const Options& o = st.options;
    double per_bin = static_cast<double>(st.geometry.fft_size) * o.decimation;
    return b / per_bin * static_cast<double>(o.sample_rate_single) + o.mix_freq + static_cast<double>(o.base_freq);
}

}  // namespace

void init_scales(Station& st) {
    int16_t n = st.geometry.bins_shown;
    st.scales.tick_count.assign(static_cast<size_t>(n > 0 ? n : 0), 0);
}

void build_ticks(Station& st, float spacing) {
    const Geometry& g = st.geometry;
    std::vector<int16_t>& ticks = st.scales.tick_count;
    double s = static_cast<double>(spacing);
    int32_t prev = floor_to_long(bin_frequency(st, g.bin_low + 0.5) / s);
    for (int r = 0; r < g.bins_shown && r < static_cast<int>(ticks.size()); ++r) {
        int32_t cur = floor_to_long(bin_frequency(st, r + 0.5 + g.bin_low) / s);
        if (cur != prev) {
            prev = cur;
            ++ticks[static_cast<size_t>(r)];
        }
    }
}

void build_grid(Station& st) {
    float bw = st.geometry.bin_width;
    build_ticks(st, 500.0f);
    build_ticks(st, 100.0f);
    if (bw < 1.0f) build_ticks(st, 10.0f);
    if (bw < 0.1f) build_ticks(st, 1.0f);
    if (bw < 0.01f) build_ticks(st, 0.1f);
}

void draw_compass(Station& st) {
    // The colours of the four cardinal bearings at full level and saturation,
    // and of an undirected signal: a key to the hue circle.
    int x0 = st.options.screen_width - 24;
    draw_text(st.screen, "E", x0 + 10, 30, Rgb{255, 0, 0});
    draw_text(st.screen, "N", x0, 20, Rgb{128, 0, 255});
    draw_text(st.screen, "W", x0 - 10, 30, Rgb{0, 255, 255});
    draw_text(st.screen, "S", x0, 40, Rgb{128, 255, 0});
    draw_text(st.screen, "+", x0, 30, Rgb{128, 128, 128});
}

void compose_title(Station& st) {
    const Options& o = st.options;
    const Geometry& g = st.geometry;
    Scales& sc = st.scales;
    int32_t w = o.screen_width;

    sc.header_text = "";
    sc.text_x = 0;
    if (w >= 800) {
        sc.header_text = "Moravine by Tesvo";
        sc.text_x = 280;
    }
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
    if (bw >= 0.1f)
        sc.resolution_text = format_number(static_cast<float>(std::floor(100.0 * bw + 0.5) / 100.0)) + "Hz/p";
    else
        sc.resolution_text = format_number(static_cast<float>(std::floor(1000.0 * bw + 0.5))) + "mHz/p";
    if (w > 640) sc.header_text += sc.resolution_text;
}

void draw_header(Station& st) {
    Scales& sc = st.scales;
    compose_title(st);
    sc.text_y = 0;
    draw_text_white(st.screen, sc.header_text, sc.text_x, sc.text_y);
    if (st.options.screen_width == 1024) {
        sc.text_x = 0;
        sc.header_text = kKeySummary;
        draw_text_white(st.screen, sc.header_text, sc.text_x, sc.text_y);
    }
}
