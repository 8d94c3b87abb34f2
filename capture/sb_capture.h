// Live capture from the sound card: the four operations the capture needs,
// on the platform's audio capture device in place of the DMA controller.
#pragma once

#include <cstdint>
#include <string>

struct Station;

struct SbCapture {
    int16_t running = 0;  // the platform device is recording into the ring
    std::string failure;  // why the card did not answer, for the operator
};

// Arranges the transfer into the ring_len bytes of the ring, from byte 0.
void dma_setup(Station& st);
// Starts recording stereo 8-bit at sample_rate_int; false when the card does not answer.
bool dsp_start(Station& st);
// Remaining count: ring_len - 1 down to 0 over one pass through the ring.
int32_t dma_remaining(Station& st);
// Stops the input.
void capture_stop(Station& st);
