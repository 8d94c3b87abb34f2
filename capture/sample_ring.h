// SPDX-License-Identifier: GPL-3.0-or-later
// The one buffer into which captured audio arrives, and the scheduling of the
// overlapping analysis blocks read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/geometry.h"
#include "base/options.h"

// Interleaved stereo, element 2j = E channel of frame j, 2j + 1 = H channel.
// Sound card: ring_len unsigned 8-bit bytes (128 = zero), written by the audio
// thread (the DMA stand-in). File: ring_len signed 16-bit samples. The storage is
// always max(4N, 8192) bytes.
struct SampleRing {
    std::vector<uint8_t> bytes;    // [ring_len] sound card; written by the audio thread while capturing
    std::vector<int16_t> samples;  // [ring_len] file source; written by store_frame
    int16_t file_source = 0;       // 1 when the elements are 16-bit file samples
    int32_t ring_len = 0;          // [elements] a power of two
    int32_t ring_mask = 0;         // ring_len - 1; every ring index is taken AND this
};

struct BlockScheduler {
    // Ring index of the first element of the current block. The file source keeps
    // it inside the ring; the sound card lets it reach ring_len (acts as 0 through
    // the mask) and, in the newest-block mode, go negative.
    int32_t block_pos = 0;
    int16_t block_end = 0;    // file: fill position at which the block is complete
    int16_t fill_pos = 0;     // file: next element to write, even
    int16_t hop_len = 0;      // [elements] between block starts, from the overlap at the loop start
    float consumed_time = 0;  // [s of day] file: clock when the last file was used up
    float open_time = 0;      // [s of day] file: clock at the last opening
    int64_t blocks_completed = 0;  // blocks analysed since start_blocks (counted by advance_block)
    int64_t frames_stored = 0;     // file: frames stored since start_blocks (the frame number of the next)
    // The CPU-load totals of the run's "cpuload" line, in the capture's own unit
    // (elements of the sound card, seconds of the file source).
    float idle_total = 0;     // waited for data
    float elapsed_total = 0;  // in all
};

// Allocates the ring for the station's source, before the analysis is set up.
void init_ring(SampleRing& ring, const Options& options, const Geometry& geometry);

// The i-th interleaved value of the current block, 0 <= i < block_len.
inline int16_t block_sample(const SampleRing& ring, const BlockScheduler& sched, int32_t i) {
    int32_t at = (sched.block_pos + i) & ring.ring_mask;
    if (ring.file_source) return ring.samples[static_cast<size_t>(at)];
    return static_cast<int16_t>(static_cast<int>(ring.bytes[static_cast<size_t>(at)]) - 128);
}

// Sets the block cursors at the start of a capture loop (hop_len from the current overlap).
void start_blocks(BlockScheduler& sched, const SampleRing& ring, const Options& options, const Geometry& geometry);
// File source: stores one frame; true when a block is now complete. Works on
// any ring and scheduler (the station's, or copies that look ahead).
bool store_file_frame(SampleRing& ring, BlockScheduler& sched, int16_t first, int16_t second);
void advance_file_block(const SampleRing& ring, BlockScheduler& sched, int32_t block_len);
// Moves to the next block, of either source.
void advance_block(BlockScheduler& sched, const SampleRing& ring, int32_t block_len);

// Sound card: the wait for the next block, from the card's remaining count
// (sound_card_remaining) as it stood when the wait began.
struct BlockWait {
    int32_t first_count = 0;  // the remaining count when the wait began
    float start_time = 0;     // [s of day] clock then
    float timeout = 0;        // [s] block_timeout
};
// The wait limit, 16 blocks of N frames [s].
float block_timeout(const Options& options, const Geometry& geometry);
BlockWait begin_block_wait(const Options& options, const Geometry& geometry, float now, int32_t count);
// True once the block is complete at the card's remaining count.
bool block_arrived(const BlockScheduler& sched, const SampleRing& ring, const Options& options,
                   const Geometry& geometry, const BlockWait& wait, int32_t count);
// Whether the read-out is refreshed while waiting: not for the newest block of
// short transforms, which come too often.
bool readout_while_waiting(const Options& options);
// The card has delivered nothing for longer than the limit. The clock counts
// seconds since midnight, so a wait across midnight adds a day.
bool block_wait_timed_out(const BlockWait& wait, float now);
// The block that arrived becomes the current one (its start, in the
// newest-block mode), and the wait is counted in the load totals.
void take_block(BlockScheduler& sched, const SampleRing& ring, const Options& options, const Geometry& geometry,
                const BlockWait& wait);
// File source: CPU-load accounting at a successful opening of the capture file.
void account_file_open(BlockScheduler& sched, float now);
