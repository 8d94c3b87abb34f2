// SPDX-License-Identifier: GPL-3.0-or-later
// The default sound capture device as wavepump's source (SDL2): signed 16-bit
// stereo at the asked rate. The audio callback appends to a queue; read takes
// whole capture files' worth from it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "tools/wavepump/pump_source.h"

class CardSource : public PumpSource {
public:
    ~CardSource() override;
    // Opens the device and starts recording; false with the reason.
    bool open(int rate, std::string& why);

    int read(int16_t* out, int frames, const std::atomic<bool>& stop) override;
    bool self_paced() const override { return true; }
    std::string describe() const override;

private:
    static void callback(void* self, uint8_t* stream, int len);

    uint32_t device_ = 0;
    bool subsystem_ = false;
    int rate_ = 0;
    // Shared with the audio callback, under mutex_.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<int16_t> queue_;   // [interleaved E, H] recorded, not yet written
    size_t queue_limit_ = 0;      // [samples] beyond this the oldest are dropped
    uint64_t dropped_ = 0;        // [frames] dropped since the last report
};
