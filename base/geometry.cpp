// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/geometry.h"

#include <algorithm>
#include <cmath>

#include "base/options.h"

namespace {

int16_t round_integer(double v) { return static_cast<int16_t>(std::nearbyint(v)); }

// Audio frequency to FFT bin number, in floating point, before any clamping.
double bin_of(double freq, const Options& o, int16_t n) {
    return (freq - o.mix_freq) * n * o.decimation / static_cast<double>(o.sample_rate_single);
}

}  // namespace

void derive_geometry(Options& o, Geometry& g) {
    g.pi = static_cast<float>(4.0 * std::atan(1.0));
    g.two_pi = 2 * g.pi;
    g.sqrt3 = static_cast<float>(std::sqrt(3.0));
    g.sqrt2 = static_cast<float>(std::sqrt(2.0));
    g.db_factor = static_cast<float>(10.0 / std::log(10.0));

    // Sample and block sizes. The ring always takes max(4N, 8192) bytes: 8-bit
    // samples from the sound card, half as many 16-bit samples from the file.
    const int16_t n = round_integer(std::pow(2.0, o.fft_log2));
    g.fft_size = n;
    g.ring_len = std::max<int32_t>(4 * n, 8192);
    if (o.source != 0) g.ring_len /= 2;
    g.block_len = 2 * n;
    g.ring_mask = g.ring_len - 1;
    g.block_last = static_cast<int16_t>(2 * n - 1);
    const int32_t overlap = std::max<int32_t>(o.overlap, 1);
    g.hop_mask = g.ring_mask & ~((g.block_len / overlap) - 1);

    // Screen.
    g.bits_per_pixel = 24;
    g.screen_height = o.screen_width == 800 ? 600 : o.screen_width == 640 ? 480 : 768;
    g.header_height = o.keyer_on == 1 ? 16 : 8;
    g.waterfall_height = static_cast<int16_t>(g.screen_height - g.header_height);
    g.waterfall_top = g.header_height;
    const int16_t strips = std::max<int16_t>(o.strips, 1);
    g.strip_height = static_cast<int16_t>(g.waterfall_height / strips);
    g.history_columns = strips * o.screen_width;

    // Frequency window.
    if (o.centre_freq != 0) o.mix_freq = o.centre_freq - (0.25 / o.decimation) * o.sample_rate;
    const double half = n / 2;
    double lo = std::clamp(bin_of(o.freq_low, o, n), 0.0, half);
    double hi = std::clamp(bin_of(o.freq_high, o, n), 0.0, half);
    g.bin_low = round_integer(lo);
    g.bin_high = round_integer(hi);
    int32_t shown = g.bin_high - g.bin_low + 1;
    // A window taller than a strip keeps its lower edge; an inverted one shows one bin.
    if (shown > g.strip_height) shown = g.strip_height;
    if (shown < 1) shown = 1;
    g.bins_shown = static_cast<int16_t>(shown);
    g.bin_high = static_cast<int16_t>(g.bin_low + g.bins_shown - 1);
    g.analysis_low = g.bin_low;
    g.analysis_high = g.bin_high;
    g.analysis_bins = g.bins_shown;
    g.shown_offset = 0;
    g.log_low = 0;
    g.log_high = -1;

    // Reference band, kept inside the displayed bins.
    double q_lo = bin_of(o.freq_low_q, o, n);
    if (g.bin_low > q_lo) q_lo = g.bin_low;
    if (q_lo > g.bin_high) q_lo = g.bin_high;
    g.bin_low_q = round_integer(q_lo);
    double q_hi = bin_of(o.freq_high_q, o, n);
    if (g.bin_low_q > q_hi) q_hi = g.bin_low_q;
    if (q_hi > g.bin_high) q_hi = g.bin_high;
    g.bin_high_q = round_integer(q_hi);
    g.ref_first = static_cast<int16_t>(g.bin_low_q - g.bin_low);
    g.ref_last = static_cast<int16_t>(g.bin_high_q - g.bin_low);

    // Scales and time.
    // The shown times of day take the offset modulo a day; a date taken from
    // the clock needs its sign, or a clock behind UTC dates its evening a day early.
    if (o.utc_offset_hours < 0) o.utc_offset_hours = static_cast<int16_t>(o.utc_offset_hours + 24);
    g.utc_offset_s = static_cast<float>(o.utc_offset_hours * 3600.0);
    g.amp_scale = static_cast<float>(100.0 / o.amp_max);
    g.db_scale = static_cast<float>(1.0 / (static_cast<double>(o.db_max) - o.db_min));
}

bool derive_log_band(const Options& o, Geometry& g, const double* radio_band, bool analyse_all, std::string& why) {
    const int16_t n = g.fft_size;
    const double half = n / 2;
    double lo = std::clamp(bin_of(o.freq_low, o, n), 0.0, half);
    double hi = std::clamp(bin_of(o.freq_high, o, n), 0.0, half);
    int32_t first = round_integer(lo), last = round_integer(hi);
    // DC and the half rate are real in both channels: no phase, no bearing.
    first = std::max(first, 1);
    last = std::min<int32_t>(last, n / 2 - 1);
    if (radio_band) {
        // The bins whose centres lie in the band asked for.
        const double base = o.base_freq;
        first = std::max<int32_t>(first, static_cast<int32_t>(std::ceil(bin_of(radio_band[0] - base, o, n) - 1e-9)));
        last = std::min<int32_t>(last, static_cast<int32_t>(std::floor(bin_of(radio_band[1] - base, o, n) + 1e-9)));
    }
    if (first > last) {
        why = "no bin of the analysed band lies there";
        return false;
    }
    g.log_low = static_cast<int16_t>(first);
    g.log_high = static_cast<int16_t>(last);
    if (!analyse_all) {
        limit_log_band(g, g.bin_low, g.bin_high);
        return true;
    }
    g.analysis_low = std::min(g.bin_low, g.log_low);
    g.analysis_high = std::max(g.bin_high, g.log_high);
    g.analysis_bins = static_cast<int16_t>(g.analysis_high - g.analysis_low + 1);
    g.shown_offset = static_cast<int16_t>(g.bin_low - g.analysis_low);
    return true;
}

void limit_log_band(Geometry& g, int32_t lo, int32_t hi) {
    g.log_low = static_cast<int16_t>(std::max<int32_t>(g.log_low, lo));
    g.log_high = static_cast<int16_t>(std::min<int32_t>(g.log_high, hi));
}

void derive_bin_width(const Options& o, Geometry& g) {
    g.bin_width = static_cast<float>(static_cast<double>(o.sample_rate_single) / (g.fft_size * o.decimation));
    g.readout_rounding = g.bin_width < 10 ? 100.0f : 1.0f;
}

double bin_frequency(const Options& o, const Geometry& g, double bin) {
    const double per_bin = static_cast<double>(g.fft_size) * o.decimation;
    return bin / per_bin * static_cast<double>(o.sample_rate_single) + o.mix_freq + static_cast<double>(o.base_freq);
}
