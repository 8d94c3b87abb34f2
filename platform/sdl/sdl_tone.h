// SPDX-License-Identifier: GPL-3.0-or-later
// Timer channel 2 and the PC speaker: a square wave of 1193215 / divisor Hz on an
// SDL2 playback device while the speaker is gated on.
//
// The device is opened when the speaker is first switched on (a station that
// never keys has no sound thread waking it) and never retried: a machine without
// sound output keys the beacon without its tone. The sound thread
// reads only the wave's atomic gate and divisor.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/tone_wave.h"

class SdlTone {
public:
    SdlTone() = default;
    SdlTone(const SdlTone&) = delete;
    SdlTone& operator=(const SdlTone&) = delete;
    ~SdlTone();

    void speaker(bool on);
    void divisor(int divisor);
    // Stops the sound; called at the latest by the destructor.
    void close();

private:
    void open_once();
    static void fill(void* self, uint8_t* stream, int len);

    SquareWave wave_;
    uint32_t device_ = 0;       // SDL audio device id; 0 = none open
    bool tried_ = false;        // the one attempt to open a device was made
    bool subsystem_ = false;    // this object holds a reference on SDL's audio subsystem
    std::atomic<int> rate_{0};  // [frames/s] the device's playback rate, read by the sound thread
};
