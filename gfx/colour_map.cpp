// SPDX-License-Identifier: GPL-3.0-or-later
#include "gfx/colour_map.h"

#include <cmath>


// Each named value is held as a float; the arithmetic of one expression runs
// wider (double) and is rounded when stored, as the read-out expects.

namespace {

inline float level_of(const ColourSettings& c, float power) {
    const double p = power;
    const double amp_scale = c.amp_scale;
    const double db_factor = c.db_factor;
    float level = 0;
    switch (c.level_mode) {
        case 0:  // linear amplitude
            level = static_cast<float>(std::sqrt(p) * amp_scale);
            break;
        case 1:  // decibel window
            level = static_cast<float>((std::log(p) * db_factor - c.db_min) * c.db_scale);
            if (level < 0) level = 0;
            break;
        case 2:  // square root of the amplitude
            level = static_cast<float>(std::sqrt(std::sqrt(p) * amp_scale));
            break;
        default: {  // linear up to the knee at 0.75, then 255 dB per unit of brightness
            const float a = static_cast<float>(std::sqrt(p) * amp_scale);
            if (a <= 0.75f)
                level = a;
            else
                level = static_cast<float>(std::log(p * 1.77778f * amp_scale * amp_scale) * db_factor / 255.0 + 0.75);
            break;
        }
    }
    return level;
}

// The colour of a bin with power (P > 0), grid ticks aside.
inline Rgb colour_of(const ColourSettings& c, float power, float direction_re, float direction_im) {
    float level = level_of(c, power);

    const double gain = c.gain;
    float u = static_cast<float>(gain * direction_re / power);
    float v = static_cast<float>(gain * direction_im * c.rotation / power);
    float m = static_cast<float>(std::sqrt(static_cast<double>(u) * u + static_cast<double>(v) * v));
    if (m > 1) {
        u = u / m;
        v = v / m;
        m = 1;
    }

    const float cap = c.white_on ? static_cast<float>(2.0 / (1.0 + m)) : 1.0f;
    if (level > cap) level = cap;
    const float brightness = static_cast<float>(127.5 * level);

    const double sqrt3 = c.sqrt3;
    auto limit = [m](float e) { return e > m ? m : e < -m ? -m : e; };
    const float e_red = limit(static_cast<float>(2.0 * u));
    const float e_green = limit(static_cast<float>(-u + sqrt3 * v));
    const float e_blue = limit(static_cast<float>(-u - sqrt3 * v));

    // Round half to even, as nearbyint in the default rounding mode, without a
    // library call per component: adding and taking away 2^52 leaves a double
    // below 2^51 rounded to a whole number.
    auto component = [brightness](float e) {
        const double x = (1.0 + e) * brightness;
        return static_cast<int16_t>((x + 0x1p52) - 0x1p52);
    };
    return Rgb{component(e_red), component(e_green), component(e_blue)};
}

}  // namespace

ColourSettings colour_settings(const Options& o, const Geometry& g) {
    return ColourSettings{o.level_mode, g.amp_scale, g.db_factor, o.db_min,  g.db_scale,
                          o.colour_gain, o.rotation, o.white_on,  g.sqrt3};
}

bool grid_tick_at(const GridTicks& ticks, int r, int x) {
    const auto& count = ticks.tick_count;
    const int32_t k = (r >= 0 && static_cast<size_t>(r) < count.size()) ? count[static_cast<size_t>(r)] : 0;
    return x < k || ticks.screen_width - x <= k;
}

float level_brightness(const ColourSettings& c, float power) { return level_of(c, power); }

Rgb bin_colour(const ColourSettings& c, const GridTicks& ticks, int16_t r, int16_t x, float power, float direction_re,
               float direction_im) {
    if (grid_tick_at(ticks, r, x)) return Rgb{255, 255, 255};
    // No power: no level and no direction; every mode tends to black here.
    if (!(power > 0)) return Rgb{0, 0, 0};
    return colour_of(c, power, direction_re, direction_im);
}

void column_colours(const ColourSettings& c, const GridTicks& ticks, int16_t x, std::span<const float> power,
                    std::span<const float> direction_re, std::span<const float> direction_im, std::vector<Rgb>& out) {
    out.resize(power.size());
    for (size_t r = 0; r < power.size(); ++r) {
        const auto row = static_cast<int16_t>(r);
        if (grid_tick_at(ticks, row, x)) out[r] = Rgb{255, 255, 255};
        else if (!(power[r] > 0)) out[r] = Rgb{0, 0, 0};
        else out[r] = colour_of(c, power[r], direction_re[r], direction_im[r]);
    }
}
