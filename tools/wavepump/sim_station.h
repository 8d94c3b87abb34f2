// The simulated LF station: deterministic E and H signals of carriers, a keyed
// beacon, a drifting carrier, sferics and a noise floor, as signed 16-bit stereo.
#pragma once

#include <cstdint>

class SimStation {
public:
    SimStation(int rate, uint32_t seed);
    // Appends the next frames: interleaved E, H samples, 2 x frames values.
    void generate(int16_t* interleaved, int frames);

private:
    int rate_;
    uint32_t seed_;
    int64_t frame_ = 0;  // frames generated so far
};
