// Per block: power and cross spectrum of the corrected channels for every
// displayed bin, averaged per column and handed to the waterfall.
//
// Hand-over per bin: row r, power P [full-scale units: a full-scale sine in one
// channel is 1] and the cross spectrum E x conj(H) (direction_re, direction_im);
// the bearing is 90 deg + atan2(rotation x direction_im, direction_re).
#pragma once

#include <cstdint>
#include <vector>

struct Station;

struct BinAnalyzer {
    int16_t antenna_select = 0;  // 0 both, 1 E only, 2 H only (key e)
    // BinAccumulators, [bins_shown] each.
    std::vector<float> acc_power, acc_cross_re, acc_cross_im;  // the column being accumulated
    std::vector<float> blk_power, blk_cross_re, blk_cross_im;  // this block (weighted modes)
    float weight_sum = 0;        // divisor of the accumulators
    float ref_power = 0;         // weighted modes: power summed over the reference band
    int16_t blocks_in_column = 0;  // blocks accumulated before the current one
    float null_re = 0, null_im = 0;  // null-steering vector

    // What the waterfall was last handed, written in the same loop that calls
    // paint_bin, so that tests and benchmarks can see a column without a screen.
    std::vector<float> last_power;     // [bins_shown] P of the last painted column
    std::vector<float> last_cross_re;  // [bins_shown] direction_re
    std::vector<float> last_cross_im;  // [bins_shown] direction_im
    int64_t bins_painted = 0;          // paint_bin calls since start-up
    int64_t columns_finished = 0;      // finish_column calls since start-up
};

inline constexpr float kTinyPower = 1e-30f;  // reset value of acc_power, weight_sum, ref_power

// The noise blanker: 0 when the magnitude exceeds the threshold. The magnitude is
// 16-bit, so -32768 (whose magnitude wraps to itself) is never blanked.
inline int16_t blanked(int16_t s, int16_t threshold) {
    int16_t magnitude = s < 0 ? static_cast<int16_t>(-s) : s;
    return magnitude > threshold ? int16_t{0} : s;
}

// Allocates the accumulators (start-up step 4).
void init_analyzer(Station& st);
// One analysis block: load (or front end), transform, per-bin power and cross
// spectrum, averaging, and the column hand-over to the waterfall.
void analyse_block(Station& st);
// The null-steering vector from null_dir, null_ahe and rotation.
void set_null_vector(Station& st);
