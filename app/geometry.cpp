/*
 * Derives transform, ring, screen and scaling values from the options. derive_bin_width divides by
 * fft_size, so derive_geometry must run first.
 */
#include "app/geometry.h"

#include <cmath>

#include "app/options.h"
// (filled in by the geometry work)
void derive_geometry(Options& o, Geometry& g) {
    g.pi = 4.0f * std::atan(1.0f);
    g.two_pi = 2 * g.pi;
    g.sqrt3 = std::sqrt(3.0f);
    g.sqrt2 = std::sqrt(2.0f);
    // Turns a natural logarithm of power into decibels: ln(100) gives 20.
    g.db_factor = 10.0f / std::log(10.0f);
    g.fft_size = static_cast<int16_t>(1 << o.fft_log2);
    g.ring_len = std::max(4 * g.fft_size, 8192);
    if (o.source != 0) g.ring_len /= 2;
    g.block_len = 2 * g.fft_size;
    // Masking works as a wrap because ring_len stays a power of two, even halved: fft_size 1024
    // gives 8192 or 4096.
    g.ring_mask = g.ring_len - 1;
    g.screen_height = o.screen_width == 800 ? 600 : o.screen_width == 640 ? 480 : 768;
    g.header_height = 16;
    g.waterfall_height = g.screen_height - g.header_height;
    g.waterfall_top = g.header_height;
    // Truncates: 752 rows in 3 strips give 250 each, leaving 2 over.
    g.strip_height = static_cast<int16_t>(g.waterfall_height / o.strips);
    g.history_columns = o.strips * o.screen_width;
    g.bin_low = 0;
    g.bin_high = static_cast<int16_t>(g.fft_size / 2);
    g.bins_shown = static_cast<int16_t>(g.bin_high - g.bin_low + 1);
    g.amp_scale = 100 / o.amp_max;
    g.db_scale = 1 / (o.db_max - o.db_min);
}
void derive_bin_width(const Options& o, Geometry& g) {
    g.bin_width = o.sample_rate_single / (g.fft_size * o.decimation);
    g.readout_rounding = g.bin_width < 10 ? 100 : 1;
}
