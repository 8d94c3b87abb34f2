// The zoom: complex mixer, M one-pole low-pass stages per branch, decimation and
// a quarter-rate shift back to a real stereo signal in the decimated ring.
#pragma once

#include <cstdint>
#include <vector>

struct Station;

struct DecimatingFrontEnd {
    double mixer_step = 0;   // [cycles per input frame]
    float lp_coef = 0;       // 1 / (2 decimation)
    int16_t lp_stages = 0;   // M = fir_length \ 2
    int16_t hop_divisor = 1; // overlap at start-up; overlap is 1 afterwards
    double mixer_phase = 0;  // [cycles]
    std::vector<float> cos_branch;  // [fir_length + 2] element ch + 2k = stage k of channel ch
    std::vector<float> sin_branch;  // [fir_length + 2]
    int16_t decim_count = 0;
    int16_t quad_step = 0;   // 0..3
    std::vector<float> decimated_ring;  // [2N] DecimatedRing, E then H
    int16_t fe_write_pos = 0;
    int16_t fe_block_start = 0;
    int16_t fe_boundary = 0;
    int16_t fe_block_ready = 0;
};

// Start-up (only when front_end_on): constants and state; sets overlap to 1.
void init_front_end(Station& st);
// Consumes the N input frames of the current block.
void run_front_end(Station& st);
