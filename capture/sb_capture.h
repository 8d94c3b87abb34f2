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

#include "base/options.h"
#include "capture/sample_ring.h"
#include "platform/platform.h"

struct SbCapture {
    SbCapture() = default;
    SbCapture(const SbCapture&) = delete;
    SbCapture& operator=(const SbCapture&) = delete;
    // A run that ends by a fatal stop still has the device writing into the ring;
    // the ring is released after this record, so the device is stopped here.
    ~SbCapture();

    uint8_t* target = nullptr;   // ring storage the transfer fills (set by sound_card_setup)
    int32_t target_len = 0;      // [bytes] ring_len
    int16_t running = 0;         // the platform device is recording into the ring
    std::string failure;         // why the card did not answer, for the operator
    Platform* device = nullptr;  // the platform that records, while running
    int64_t recorded_bytes = 0;  // [bytes] of the card's count handed to --record-audio
    bool recording_uncounted = false;  // frames were dropped (or blocks skipped): no frame count for the columns
    std::vector<int16_t> recorded;  // the new frames for --record-audio, 16-bit
};

// Arranges the transfer into the ring_len bytes of the ring, from byte 0.
void sound_card_setup(SbCapture& card, SampleRing& ring);
// Starts recording stereo 8-bit at sample_rate_int; false (and why in failure)
// when the card does not answer.
bool sound_card_start(SbCapture& card, const Options& options, Platform& platform);
// The DMA controller's remaining count: ring_len - 1 down to 0 over one pass
// through the ring, from what the device has written.
int32_t sound_card_remaining(const SampleRing& ring, Platform& platform);
// Stops the input.
void sound_card_stop(SbCapture& card, Platform& platform);
// The frames the card wrote since the last call (at most half a ring: older
// ones may be overwritten while read) into card.recorded as 16-bit samples (the
// 8-bit value less 128, times 256), for --record-audio; written is the card's
// count of bytes. Returns the number of frames; frames lost for lateness mark
// the count broken (card.recording_uncounted).
int64_t take_card_frames(SbCapture& card, const SampleRing& ring, int64_t written);
