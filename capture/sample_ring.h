// SPDX-License-Identifier: GPL-3.0-or-later
// The one buffer into which captured audio arrives, and the scheduling of the
// overlapping analysis blocks read from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Station;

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
};

// Allocates the ring for the station's source (start-up step 4).
void init_ring(Station& st);

// The i-th interleaved value of the current block, 0 <= i < block_len.
inline int16_t block_sample(const SampleRing& ring, const BlockScheduler& sched, int32_t i) {
    int32_t at = (sched.block_pos + i) & ring.ring_mask;
    if (ring.file_source) return ring.samples[static_cast<size_t>(at)];
    return static_cast<int16_t>(static_cast<int>(ring.bytes[static_cast<size_t>(at)]) - 128);
}

// Sets the block cursors at the start of a capture loop (hop_len from the current overlap).
void start_blocks(Station& st);
// File source: stores one frame; true when a block is now complete.
bool store_frame(Station& st, int16_t first, int16_t second);
// The same two steps of the file source on any ring and scheduler (the
// station's, or copies that look ahead).
bool store_file_frame(SampleRing& ring, BlockScheduler& sched, int16_t first, int16_t second);
void advance_file_block(const SampleRing& ring, BlockScheduler& sched, int32_t block_len);
// Moves to the next block.
void advance_block(Station& st);
// Sound card: returns when the next block is complete; ends the program on timeout.
void wait_block(Station& st);
// Sound card: the wait limit of wait_block, 16 blocks of N frames [s].
float block_timeout(const Station& st);
// File source: CPU-load accounting at a successful opening of the capture file.
void account_file_open(Station& st);
