// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tone_wave.h"

#include <cmath>
#include <numbers>

SquareWave::SquareWave(float amplitude, float ramp_ms) : amplitude_(amplitude), ramp_s_(ramp_ms / 1000.0) {}

void SquareWave::set_gate(bool on) { gate_.store(on, std::memory_order_relaxed); }

void SquareWave::set_divisor(int divisor) { divisor_.store(divisor, std::memory_order_relaxed); }

double SquareWave::frequency(int divisor) {
    if (divisor < 0) return 0;
    // The timer counts with the low and the high byte written; a count of 0 means 65536.
    int count = divisor & 0xFFFF;
    return kClockHz / (count == 0 ? 65536 : count);
}

namespace {

// Correction of a unit step at phase 0 spread over one sample either side (polyBLEP).
double step_correction(double t, double dt) {
    if (t < dt) {
        double x = t / dt;
        return x + x - x * x - 1.0;
    }
    if (t > 1.0 - dt) {
        double x = (t - 1.0) / dt;
        return x * x + x + x + 1.0;
    }
    return 0.0;
}

}  // namespace

void SquareWave::render(float* out, int n, int sample_rate) {
    if (n <= 0) return;
    if (sample_rate <= 0) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }
    bool gate = gate_.load(std::memory_order_relaxed);
    double freq = frequency(divisor_.load(std::memory_order_relaxed));
    double dt = freq / sample_rate;       // [periods per sample]
    bool audible = freq > 0 && dt < 0.5;  // above half the sample rate it could only alias
    double step_s = 1.0 / sample_rate;
    for (int i = 0; i < n; ++i) {
        if (gate)
            ramp_pos_ = std::fmin(ramp_pos_ + step_s, ramp_s_);
        else
            ramp_pos_ = std::fmax(ramp_pos_ - step_s, 0.0);
        double gain = ramp_s_ > 0 ? 0.5 - 0.5 * std::cos(std::numbers::pi * ramp_pos_ / ramp_s_) : (gate ? 1.0 : 0.0);
        double y = 0.0;
        if (audible && gain > 0) {
            double naive = phase_ < 0.5 ? 1.0 : -1.0;
            double falling = phase_ + 0.5;
            if (falling >= 1.0) falling -= 1.0;
            y = naive + step_correction(phase_, dt) - step_correction(falling, dt);
        }
        out[i] = static_cast<float>(amplitude_ * gain * y);
        // The timer runs on whether the speaker listens or not.
        if (audible) {
            phase_ += dt;
            if (phase_ >= 1.0) phase_ -= 1.0;
        }
    }
}
