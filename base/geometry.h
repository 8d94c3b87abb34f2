// SPDX-License-Identifier: GPL-3.0-or-later
// Every size, index range and constant derived from the options once at
// start-up. Only amp_scale and db_scale change later (level keys); the working
// arrays are allocated by each subsystem's own init from these sizes.
#pragma once

#include <cstdint>
#include <string>

struct Options;

struct Geometry {
    // Constants (float).
    float pi = 0;
    float two_pi = 0;
    float sqrt3 = 0;
    float sqrt2 = 0;
    float db_factor = 0;  // 10 / ln(10): db_factor * ln(p) = 10 log10(p)

    // Sample and block sizes.
    int16_t fft_size = 0;   // N = 2^fft_log2
    int32_t ring_len = 0;   // ring elements: bytes (sound card) or 16-bit samples (file)
    int32_t block_len = 0;  // 2N interleaved values per analysis block
    int32_t ring_mask = 0;
    int16_t block_last = 0;
    int32_t hop_mask = 0;   // newest-block mode segment mask (overlap as parsed)

    // Screen.
    int16_t bits_per_pixel = 24;  // the display set-up may replace it
    int16_t screen_height = 768;
    int16_t header_height = 16;   // two text lines while the keyer line is shown, else one
    int16_t waterfall_height = 0;
    int16_t waterfall_top = 0;    // first screen row below the header
    int16_t strip_height = 0;     // waterfall_height / strips (integer division)
    int32_t history_columns = 0;  // strips x screen_width

    // Frequency window (FFT bin numbers 0..N/2).
    int16_t bin_low = 0;
    int16_t bin_high = 0;
    int16_t bins_shown = 1;       // bin_high - bin_low + 1, 1..strip_height
    int16_t bin_low_q = 0;        // reference band of the weighted averaging, inside bin_low..bin_high
    int16_t bin_high_q = 0;
    int16_t ref_first = 0;        // reference band as rows relative to bin_low
    int16_t ref_last = 0;
    // The analysed bins: the displayed ones and, when bearings are wanted, the
    // whole band FL..FU whatever the screen shows (narrowed by --log-band). Row 0
    // of the analyzer's and the corrections' arrays is analysis_low.
    int16_t analysis_low = 0;
    int16_t analysis_high = 0;
    int16_t analysis_bins = 1;    // analysis_high - analysis_low + 1
    int16_t shown_offset = 0;     // the analysed row of bin_low
    // The bins whose signals become bearings, inside the analysed ones: no DC or
    // half-rate bin (they carry no phase), with the zoom only where images from
    // outside the band are suppressed enough. log_low > log_high: none.
    int16_t log_low = 0;
    int16_t log_high = -1;
    float bin_width = 0;          // [Hz per bin]
    float readout_rounding = 1;   // read-out frequency rounded to 1/readout_rounding Hz

    // Scales and time.
    float utc_offset_s = 0;  // [s] subtracted from the PC clock for every shown time
    float amp_scale = 0;     // 100 / amp_max
    float db_scale = 0;      // 1 / (db_max - db_min)
    int16_t startup_bins = 0;  // bins_shown after the title, for the bitmap replay
};

// First half of the derivation, right after the options: constants, sizes, screen,
// mix_freq from centre_freq, displayed bins, reference band, UTC offset, scales.
// Adjusts options.mix_freq and options.utc_offset_hours as derived.
void derive_geometry(Options& options, Geometry& geometry);

// The band the bearings come from (log_low..log_high): FL..FU, within
// radio_band [Hz, with FB=] when it is given (lo <= hi); with analyse_all the
// analysed bins grow to hold it beside the displayed ones, otherwise it is
// kept to them. False with the reason when no bin is left.
bool derive_log_band(const Options& options, Geometry& geometry, const double* radio_band, bool analyse_all,
                     std::string& why);
// Narrows log_low..log_high to lo..hi (the zoom's image-free bins).
void limit_log_band(Geometry& geometry, int32_t lo, int32_t hi);

// [Hz] displayed frequency of FFT bin number `bin` (fractional between bins).
double bin_frequency(const Options& options, const Geometry& geometry, double bin);

// Second half, after the recorder launch and the working storage: bin_width and
// readout_rounding.
void derive_bin_width(const Options& options, Geometry& geometry);
