// Timer channel 2 and the PC speaker: a square wave of 1193215 / divisor Hz on an
// SDL2 playback device while the speaker is gated on.
#pragma once

#include <atomic>
#include <cstdint>

class SdlTone {
public:
    ~SdlTone();
    void speaker(bool on);
    void divisor(int divisor);

private:
    std::atomic<bool> on_{false};
    std::atomic<int> divisor_{0};
};
