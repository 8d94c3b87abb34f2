// SPDX-License-Identifier: GPL-3.0-or-later
// The zoom: complex mixer, M one-pole low-pass stages per branch, decimation and
// a quarter-rate shift back to a real stereo signal in the decimated ring.
//
// Both channels pass through identical, separate chains, so their relative phase
// and amplitude (the bearing) survive. A tone at the mixer frequency keeps its
// amplitude and lands at bin N/4 of the decimated spectrum.
#pragma once

#include <cstdint>
#include <vector>

struct BlockScheduler;
struct Geometry;
struct Options;
struct SampleRing;

struct DecimatingFrontEnd {
    double mixer_step = 0;   // [cycles per input frame] 0.25 / decimation + mix_freq / sample_rate
    float lp_coef = 0;       // 1 / (2 decimation)
    float lp_keep = 0;       // 1 - lp_coef: the share a stage keeps of its previous value
    int16_t lp_stages = 0;   // M = fir_length \ 2
    int16_t hop_divisor = 1; // overlap at start-up; overlap is 1 afterwards
    double mixer_phase = 0;  // [cycles] reduced to its fraction once per call
    std::vector<float> cos_branch;  // [fir_length + 2] element ch + 2k = stage k of channel ch
    std::vector<float> sin_branch;  // [fir_length + 2] (ch 0 = E, 1 = H; stage 0 = mixed product)
    int16_t decim_count = 0; // input frames since the last output frame
    int16_t quad_step = 0;   // 0..3
    std::vector<float> decimated_ring;  // [2N] DecimatedRing, interleaved E, H
    int16_t fe_write_pos = 0;    // next element of decimated_ring to write, even
    int16_t fe_block_start = 0;  // first element of the newest completed block
    int16_t fe_boundary = 0;     // write position that completes the next block
    int16_t fe_block_ready = 0;  // a block completed during the call; the analysis clears it
};

// Start-up (only when front_end_on): constants and state; keeps the overlap as
// hop_divisor and sets options.overlap to 1.
void init_front_end(DecimatingFrontEnd& fe, Options& o, const Geometry& g);
// The decimated spectrum's bins around N/4 whose images are at least min_db
// below the bin's own frequency: the frequencies that the decimation and the
// return to a real signal fold onto a bin (from outside the band, through the
// stages' response) against the one the bin stands for, over the bin's width.
// lo > hi when no bin is that clean.
struct BinRange {
    int32_t lo = 0;
    int32_t hi = -1;
};
BinRange image_free_bins(const DecimatingFrontEnd& fe, int32_t fft_size, int16_t decimation, double min_db);
// [dB] how far the strongest image stays below bin b's own frequency, the
// least over the bin's width.
double image_suppression_db(const DecimatingFrontEnd& fe, int32_t fft_size, int16_t decimation, int32_t b);

// Consumes the N input frames of the current block.
void run_front_end(DecimatingFrontEnd& fe, const Options& o, const Geometry& g, const SampleRing& ring,
                   const BlockScheduler& sched);
