// SPDX-License-Identifier: GPL-3.0-or-later
// The side-tone generator: frequency of the square wave, silence while the speaker
// is off, and ramped key edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/tone_wave.h"

namespace {

constexpr int kRate = 48000;
constexpr float kAmplitude = 0.25f;
constexpr float kRampMs = 4.0f;

// Renders in sound-card-sized pieces, as the sound thread does.
std::vector<float> render(SquareWave& w, int n, int rate = kRate) {
    std::vector<float> out(n, 99.0f);
    for (int i = 0; i < n; i += 256) w.render(out.data() + i, std::min(256, n - i), rate);
    return out;
}

// Frequency from the interpolated positions of the first and the last zero crossing.
double measured_frequency(const std::vector<float>& x, int rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); ++i) {
        if ((x[i - 1] < 0) != (x[i] < 0)) {
            double at = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 3) return 0;
    return (crossings - 1) / 2.0 / ((last - first) / rate);
}

double peak(const std::vector<float>& x, size_t from, size_t to) {
    double p = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, (double)std::fabs(x[i]));
    return p;
}

}  // namespace

TEST(SquareWave, FrequencyOfTheDivisor) {
    struct Case {
        int divisor;
        int rate;
        double hz;
    };
    const Case cases[] = {
        {524, 48000, 2277.128},   // the default beacon tone
        {542, 44100, 2201.504},
        {62801, 48000, 18.99994}, // the lowest tone
        {2712, 22050, 439.9760},
        {0, 48000, 18.2069},      // the timer counts 65536 for 0
    };
    for (const Case& c : cases) {
        SquareWave w(kAmplitude, kRampMs);
        w.set_divisor(c.divisor);
        w.set_gate(true);
        std::vector<float> x = render(w, 2 * c.rate, c.rate);
        // Past the ramp the wave is at full height.
        EXPECT_NEAR(peak(x, c.rate / 100, x.size()), kAmplitude, 0.05 * kAmplitude) << c.divisor;
        EXPECT_NEAR(measured_frequency(x, c.rate), c.hz, c.hz * 2e-4) << c.divisor;
    }
}

TEST(SquareWave, SilentWhileGatedOffOrUnprogrammed) {
    SquareWave w(kAmplitude, kRampMs);
    // Speaker on but no divisor programmed yet: nothing.
    w.set_gate(true);
    for (float v : render(w, 4800)) ASSERT_EQ(v, 0.0f);
    // Programmed but gated off: nothing.
    SquareWave off(kAmplitude, kRampMs);
    off.set_divisor(524);
    for (float v : render(off, 4800)) ASSERT_EQ(v, 0.0f);
    // On, then off: after the ramp has run down, exact silence again.
    off.set_gate(true);
    EXPECT_GT(peak(render(off, 4800), 0, 4800), 0.9 * kAmplitude);
    off.set_gate(false);
    std::vector<float> tail = render(off, 4800);
    int ramp = static_cast<int>(kRate * kRampMs / 1000);
    for (size_t i = ramp + 1; i < tail.size(); ++i) ASSERT_EQ(tail[i], 0.0f) << i;
}

TEST(SquareWave, ToneAboveHalfTheSampleRateIsSilent) {
    SquareWave w(kAmplitude, kRampMs);
    w.set_divisor(40);  // 29830 Hz: only an alias could be heard at 48 kHz
    w.set_gate(true);
    for (float v : render(w, 4800)) ASSERT_EQ(v, 0.0f);
}

// The envelope of the wave: the peak of each 1 ms window, relative to full height.
std::vector<double> envelope_ms(const std::vector<float>& x) {
    std::vector<double> e;
    for (size_t i = 0; i + kRate / 1000 <= x.size(); i += kRate / 1000)
        e.push_back(peak(x, i, i + kRate / 1000) / kAmplitude);
    return e;
}

TEST(SquareWave, KeyEdgesAreRamped) {
    SquareWave w(kAmplitude, kRampMs);
    w.set_divisor(524);
    w.set_gate(true);
    std::vector<float> on = render(w, kRate / 50);  // 20 ms
    // No full-height step at key-down: the first samples are small, full height
    // is reached only after a few milliseconds and then held.
    EXPECT_LT(peak(on, 0, 10), 0.02 * kAmplitude);
    std::vector<double> e = envelope_ms(on);
    EXPECT_LT(e[0], 0.3);
    EXPECT_LT(e[1], 0.7);
    for (size_t i = 1; i < e.size(); ++i) EXPECT_GE(e[i] + 1e-6, e[i - 1]) << i << " ms";
    for (size_t i = 5; i < e.size(); ++i) EXPECT_NEAR(e[i], 1.0, 0.05) << i << " ms";

    // Key-up: the wave fades over a few milliseconds instead of stopping dead.
    w.set_gate(false);
    std::vector<float> off = render(w, kRate / 50);
    EXPECT_GT(peak(off, 0, 10), 0.9 * kAmplitude);
    e = envelope_ms(off);
    EXPECT_GT(e[1], 0.3);
    for (size_t i = 1; i < e.size(); ++i) EXPECT_LE(e[i], e[i - 1] + 1e-6) << i << " ms";
    for (size_t i = 5; i < e.size(); ++i) EXPECT_EQ(e[i], 0.0) << i << " ms";
}

// A key-up in the middle of the rising ramp turns round where it is, without a jump.
TEST(SquareWave, ShortKeyingStaysSmooth) {
    SquareWave w(kAmplitude, kRampMs);
    w.set_divisor(524);
    w.set_gate(true);
    std::vector<float> a(48);  // 1 ms
    w.render(a.data(), 48, kRate);
    w.set_gate(false);
    std::vector<float> b(48);
    w.render(b.data(), 48, kRate);
    double before = peak(a, 24, 48);
    EXPECT_GT(before, 0.0);
    EXPECT_LT(before, 0.5 * kAmplitude);
    EXPECT_LE(peak(b, 0, 48), 1.2 * before);
    EXPECT_GT(peak(b, 0, 24), 0.0);
}

// Amplitude of the component at hz in x (Hann-windowed), as a fraction of full scale.
double component(const std::vector<float>& x, double hz, int rate) {
    double re = 0, im = 0, wsum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (x.size() - 1));
        double a = 2 * std::numbers::pi * hz * i / rate;
        re += w * x[i] * std::cos(a);
        im -= w * x[i] * std::sin(a);
        wsum += w;
    }
    return 2 * std::hypot(re, im) / wsum;
}

// The harmonics above half the sample rate must not fold back as audible tones:
// a plain square wave at 2277 Hz puts its 21st harmonic at 180 Hz, -26 dB.
TEST(SquareWave, HarmonicsDoNotFoldBack) {
    SquareWave w(kAmplitude, kRampMs);
    w.set_divisor(524);
    w.set_gate(true);
    render(w, kRate / 10);  // past the ramp
    std::vector<float> x = render(w, kRate);
    double f = SquareWave::frequency(524);
    double fundamental = component(x, f, kRate);
    EXPECT_NEAR(fundamental, 4 / std::numbers::pi * kAmplitude, 0.02 * kAmplitude);
    for (int k : {19, 21, 23, 25}) {
        double alias = std::fabs(k * f - std::round(k * f / kRate) * kRate);
        double db = 20 * std::log10(component(x, alias, kRate) / fundamental);
        EXPECT_LT(db, -50) << "harmonic " << k << " folded to " << alias << " Hz";
    }
}
