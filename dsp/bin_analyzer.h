// SPDX-License-Identifier: GPL-3.0-or-later
// Per block: power and cross spectrum of the corrected channels for every
// displayed bin, averaged per column into a Column (dsp/column.h) for the
// consumers downstream. The analysis knows none of them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/column.h"

struct BinCorrection;
struct BlockScheduler;
struct DecimatingFrontEnd;
struct FftEngine;
struct Geometry;
struct Options;
struct SampleRing;

struct BinAnalyzer {
    int16_t antenna_select = 0;  // 0 both, 1 E only, 2 H only (key e)
    // BinAccumulators, [analysis_bins] each (row 0 = analysis_low).
    std::vector<float> acc_power, acc_cross_re, acc_cross_im;  // the column being accumulated
    std::vector<float> blk_power, blk_cross_re, blk_cross_im;  // this block (weighted modes)
    float weight_sum = 0;        // divisor of the accumulators (not used by peak hold)
    float ref_power = 0;         // weighted modes: power summed over the reference band
    int16_t blocks_in_column = 0;  // blocks accumulated before the current one
    float null_re = 0, null_im = 0;  // null-steering vector

    // The last finished column: the storage the Column hand-over views.
    std::vector<float> last_power;     // [analysis_bins] P of the last finished column
    std::vector<float> last_cross_re;  // [analysis_bins] direction_re
    std::vector<float> last_cross_im;  // [analysis_bins] direction_im
    // The bearings' copy of the last column where its block held an impulse
    // (log_blanked): the block with the impulse's frames blanked. Only without
    // averaging, the zoom and NB=, and only where blank_impulses is set (the
    // bearings are wanted).
    bool blank_impulses = false;
    bool log_blanked = false;
    std::vector<float> log_power, log_cross_re, log_cross_im;  // [analysis_bins]
    int64_t impulses_blanked = 0;      // blocks whose bearings came from a blanked copy
    std::vector<float> raw_e, raw_h, scratch;  // working storage of one block, [fft_size]
    std::vector<uint8_t> blanked_frames;
    int64_t bins_painted = 0;          // bins handed over since start-up
    int64_t columns_finished = 0;      // columns handed over since start-up
};

inline constexpr float kTinyPower = 1e-30f;  // reset value of acc_power, weight_sum, ref_power

// The noise blanker: 0 when the magnitude exceeds the threshold. The magnitude is
// 16-bit, so -32768 (whose magnitude wraps to itself) is never blanked.
inline int16_t blanked(int16_t s, int16_t threshold) {
    int16_t magnitude = s < 0 ? static_cast<int16_t>(-s) : s;
    return magnitude > threshold ? int16_t{0} : s;
}

// Allocates the accumulators for the geometry's sizes.
void init_analyzer(BinAnalyzer& an, const Geometry& g);

// The records one analysis block reads and writes.
struct AnalysisInput {
    const Options& options;
    const Geometry& geometry;
    const BinCorrection& corrections;
    const SampleRing& ring;       // the samples of the current block
    const BlockScheduler& sched;
};

// The current block of the ring, blanked and windowed, into the transform's
// input: E's frames, then H's.
void load_block(FftEngine& fft, int16_t threshold, const SampleRing& ring, const BlockScheduler& sched);

// One analysis block: load (or front end), transform, per-bin power and cross
// spectrum, averaging. True when the block finished a column: last_power and
// the cross arrays then hold it, and column_of views them.
bool analyse_block(BinAnalyzer& an, FftEngine& fft, DecimatingFrontEnd& fe, const AnalysisInput& in);
// The finished column as the consumers take it (clock_time left to the hand-over).
Column column_of(const BinAnalyzer& an, const Geometry& g);
// The null-steering vector from null_dir, null_ahe and rotation.
void set_null_vector(BinAnalyzer& an, const Options& o, const Geometry& g);
