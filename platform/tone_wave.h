// SPDX-License-Identifier: GPL-3.0-or-later
// The PC speaker as a sound: timer channel 2's square wave of kClockHz / divisor Hz,
// let through while the speaker gate is on. Key-down and key-up edges are shaped by
// a raised-cosine ramp of a few milliseconds so that keying does not click, and the
// wave's steps are band-limited (polyBLEP) so that high tones do not alias.
//
// The gate and the divisor are set from the main loop and read by the sound
// thread; they are the only shared state. Everything else belongs to render().
#pragma once

#include <atomic>

class SquareWave {
public:
    static constexpr double kClockHz = 1193215.0;  // timer input clock [Hz]

    explicit SquareWave(float amplitude = 0.25f, float ramp_ms = 4.0f);

    // Any thread.
    void set_gate(bool on);
    void set_divisor(int divisor);  // as written to the timer: its low 16 bits count, 0 = 65536

    // Frequency of a programmed divisor [Hz]; 0 for a negative one (not programmed).
    static double frequency(int divisor);

    // The sound thread only: the next n mono samples at sample_rate frames per second.
    // Silence (exact zeros) while the gate is off and the ramp has run down, before any
    // divisor is programmed, and for tones at or above half the sample rate.
    void render(float* out, int n, int sample_rate);

private:
    std::atomic<bool> gate_{false};
    std::atomic<int> divisor_{-1};  // -1: never programmed
    float amplitude_;               // peak of the wave at full gate, of full scale 1
    double ramp_s_;                 // [s] duration of one edge ramp
    double phase_ = 0;              // [periods] 0..1, rising step at 0, falling at 0.5
    double ramp_pos_ = 0;           // [s] 0 = silent .. ramp_s_ = fully open
};
