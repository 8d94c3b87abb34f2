// The transform of one analysis block: tables built once at start-up and a
// radix-2 decimation-in-time FFT with the positive exponent, in place.
//
// The transform is native: every butterfly is computed in extended precision
// (long double) from binary32 inputs and twiddles, and only its four results are
// rounded to binary32, in the fixed order below, so that the spectra (and every
// level and bearing derived from them) come out the same on every run. With
// AVX2 and FMA the butterflies run four at a time in double, checked against a
// bound on the difference and recomputed in extended precision where the binary32
// rounding could differ: the results are the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct FftEngine {
    int16_t fft_log2 = 0;              // 3..13 stages
    int16_t fft_size = 0;              // N
    std::vector<float> fft_data;       // [2N] point n: re at 2n, im at 2n + 1
    std::vector<float> twiddle_table;  // [N] N/2 pairs (cos a, sin a), a = 2 pi k / N: e^(+i a)
    std::vector<int16_t> bitrev_table; // [N] n with its lowest fft_log2 bits reversed
    std::vector<float> window_table;   // [N/2] sin^2(pi j / N) times window_scale
    std::vector<float> weight_table;   // [2N] window_weight of every interleaved index
    // 2 / (N 128): a full-scale sine (128 on the sound card) then has power 1 in
    // the analysis; further / 256 for the 16-bit samples of the capture file.
    float window_scale = 0;
    // The fast transform's working state: the twiddles of the stage with half = h
    // at h - 1 .. 2h - 2 (binary32 values held as double), the block as separate
    // re and im arrays, and a count of butterflies it recomputed in extended precision.
    std::vector<double> stage_twiddle_re, stage_twiddle_im;
    std::vector<double> work_re, work_im;
    uint64_t extended_recomputes = 0;
    uint64_t tables_id = 0;  // the build_tables call that made the tables (copies share it)
};

// Builds the four tables (twiddles, bit reversal, window; fft_data zeroed);
// file_source selects the 16-bit window scale. pi is the station's float pi.
void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi);

// Z[k] = sum z[n] e^(+2 pi i n k / N) over fft_data, in place, no 1/N.
void run_fft(FftEngine& fft);
// The same transform worked butterfly by butterfly in extended precision: the
// definition that run_fft reproduces bit for bit (and its path without AVX2/FMA).
void run_fft_reference(FftEngine& fft);

// Window weight of interleaved index i (0 <= i < 2N) of a block: the first half
// of the frames reads the table forwards, the second half backwards.
inline float window_weight(const FftEngine& fft, int32_t i) {
    int32_t n2 = 2 * static_cast<int32_t>(fft.fft_size);
    return i < fft.fft_size ? fft.window_table[static_cast<size_t>(i / 2)]
                            : fft.window_table[static_cast<size_t>((n2 - 1 - i) / 2)];
}
