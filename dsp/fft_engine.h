// SPDX-License-Identifier: GPL-3.0-or-later
// The transform of one analysis block: FFTW's single-precision real-to-complex
// transform of the two channels, the window applied as the block is loaded.
//
// The block's E and H frames are two real signals, so each needs only the bins
// 0..N/2 of its spectrum. The plan for a length is measured once (FFTW_MEASURE)
// and kept as wisdom in the user's cache directory, so that later runs start at
// once; a cache that is missing or cannot be written only costs the measuring.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct fftwf_plan_s;

struct FftEngine {
    int16_t fft_log2 = 0;  // 3..13
    int16_t fft_size = 0;  // N
    // [N/2] sin^2(pi j / N) times window_scale: the weights of the first half of
    // a block's frames; the second half reads them backwards.
    std::vector<float> window_table;
    // [N] twice the weight of every frame: the factor 2 makes each channel's
    // spectrum what the sum of a bin and its mirror of one complex transform of
    // E + iH gave, the scale the levels are calibrated to.
    std::vector<float> frame_weight;
    // 2 / (N 128): a full-scale sine (128 on the sound card) then has power 1 in
    // the analysis; further / 256 for the 16-bit samples of the capture file.
    float window_scale = 0;

    // The transform's input: [2N] the windowed E frames at 0..N-1, H at N..2N-1.
    float* input() { return buffers_.get(); }
    const float* input() const { return buffers_.get(); }
    // After run_fft: [2 (N/2 + 1)] complex, E's bins 0..N/2 then H's, with
    // FFTW's negative exponent; the system's positive-exponent spectrum of a
    // real channel is the conjugate.
    const std::complex<float>* spectrum() const { return spectrum_; }

    struct Free {
        void operator()(float* p) const;
    };
    fftwf_plan_s* plan_ = nullptr;         // the process's plan for this length
    std::unique_ptr<float, Free> buffers_;  // FFTW-aligned: input, then the spectrum
    std::complex<float>* spectrum_ = nullptr;
};

// Builds the window and the plan for 2^fft_log2 points (input zeroed);
// file_source selects the 16-bit window scale. pi is the station's float pi.
void build_tables(FftEngine& fft, int16_t fft_log2, bool file_source, float pi);

// The spectra of both channels of fft.input() into fft.spectrum().
void run_fft(FftEngine& fft);

// Window weight of interleaved index i (0 <= i < 2N) of a block: the first half
// of the frames reads the table forwards, the second half backwards.
inline float window_weight(const FftEngine& fft, int32_t i) {
    int32_t n2 = 2 * static_cast<int32_t>(fft.fft_size);
    return i < fft.fft_size ? fft.window_table[static_cast<size_t>(i / 2)]
                            : fft.window_table[static_cast<size_t>((n2 - 1 - i) / 2)];
}

// The file FFTW's wisdom is kept in: $XDG_CACHE_HOME/moravine/fftw3f.wisdom
// (an absolute XDG_CACHE_HOME only), else ~/.cache/moravine/fftw3f.wisdom;
// empty when neither is known.
std::string wisdom_path();
// Reads wisdom from path; false when there is none or it is unreadable.
bool load_wisdom(const std::string& path);
// Writes the process's wisdom to path whole (a new file renamed over the old),
// making its directory (private to the user) where missing; false on any failure.
bool save_wisdom(const std::string& path);
