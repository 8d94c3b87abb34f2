// SPDX-License-Identifier: GPL-3.0-or-later
// Live capture from the sound card: the four operations the capture needs,
// on the platform's audio capture device in place of the DMA controller.
//
// The device writes interleaved unsigned 8-bit stereo frames into the ring bytes
// in a circle, starting at byte 0, and counts the bytes it has written. The
// DMA controller's remaining count is derived from that count, so the block
// scheduler sees exactly what it would see on the card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Station;
class Platform;

struct SbCapture {
    SbCapture() = default;
    SbCapture(const SbCapture&) = delete;
    SbCapture& operator=(const SbCapture&) = delete;
    // A run that ends by a fatal stop still has the device writing into the ring;
    // the ring is released after this record, so the device is stopped here.
    ~SbCapture();

    uint8_t* target = nullptr;   // ring storage the transfer fills (set by dma_setup)
    int32_t target_len = 0;      // [bytes] ring_len
    int16_t running = 0;         // the platform device is recording into the ring
    std::string failure;         // why the card did not answer, for the operator
    Platform* device = nullptr;  // the platform that records, while running
    int64_t recorded_bytes = 0;  // [bytes] of the card's count handed to --record-audio
    bool recording_uncounted = false;  // frames were dropped (or blocks skipped): no frame count for the columns
    std::vector<int16_t> recorded;  // the new frames for --record-audio, 16-bit
};

// Arranges the transfer into the ring_len bytes of the ring, from byte 0.
void dma_setup(Station& st);
// Starts recording stereo 8-bit at sample_rate_int; false when the card does not answer.
bool dsp_start(Station& st);
// Remaining count: ring_len - 1 down to 0 over one pass through the ring.
int32_t dma_remaining(Station& st);
// Stops the input.
void capture_stop(Station& st);
// The frames the card wrote since the last call to --record-audio, as 16-bit
// samples (the 8-bit value less 128, times 256).
void record_card_input(Station& st);
