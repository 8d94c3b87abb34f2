// The transform of one analysis block: tables built once at start-up and a
// radix-2 decimation-in-time FFT with the positive exponent, in place.
#pragma once

#include <cstdint>
#include <vector>

struct FftEngine {
    int16_t fft_log2 = 0;
    int16_t fft_size = 0;              // N
    std::vector<float> fft_data;       // [2N] point n: re at 2n, im at 2n + 1
    std::vector<float> twiddle_table;  // [N] N/2 pairs (cos a, sin a), a = 2 pi k / N
    std::vector<int16_t> bitrev_table; // [N]
    std::vector<float> window_table;   // [N/2] sin^2 weights times window_scale
    float window_scale = 0;            // 2 / (N 128), further / 256 for 16-bit file samples
};

// Builds the four tables; file_source selects the 16-bit window scale. pi is the
// station's SINGLE pi.
void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi);

// Z[k] = sum z[n] e^(+2 pi i n k / N) over fft_data, in place, no 1/N.
void run_fft(FftEngine& fft);
