// Per block: power and cross spectrum of the corrected channels for every
// displayed bin, averaged per column and handed to the waterfall.
#pragma once

#include <cstdint>
#include <vector>

struct Station;

struct BinAnalyzer {
    int16_t antenna_select = 0;  // 0 both, 1 E only, 2 H only (key e)
    // BinAccumulators, [bins_shown] each.
    std::vector<float> acc_power, acc_cross_re, acc_cross_im;
    std::vector<float> blk_power, blk_cross_re, blk_cross_im;
    float weight_sum = 0;        // divisor of the accumulators
    float ref_power = 0;         // weighted modes: power summed over the reference band
    int16_t blocks_in_column = 0;
    float null_re = 0, null_im = 0;  // null-steering vector
};

inline constexpr float kTinyPower = 1e-30f;

// Allocates the accumulators (start-up step 4).
void init_analyzer(Station& st);
void analyse_block(Station& st);
void set_null_vector(Station& st);
