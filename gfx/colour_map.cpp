#include "gfx/colour_map.h"

#include <cmath>

#include "app/station.h"

// Each named value is held as SINGLE; the arithmetic of one expression runs
// wider (double) and is rounded when stored, as the read-out expects.

float level_brightness(const Station& st, float power) {
    const double p = power;
    const double amp_scale = st.geometry.amp_scale;
    const double db_factor = st.geometry.db_factor;
    float level = 0;
    switch (st.options.level_mode) {
        case 0:  // linear amplitude
            level = static_cast<float>(std::sqrt(p) * amp_scale);
            break;
        case 1:  // decibel window
            level = static_cast<float>((std::log(p) * db_factor - st.options.db_min) * st.geometry.db_scale);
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

Rgb bin_colour(const Station& st, int16_t r, int16_t x, float power, float direction_re, float direction_im) {
    if (grid_tick_at(st, r, x)) return Rgb{255, 255, 255};
    // No power: no level and no direction; every mode tends to black here.
    if (!(power > 0)) return Rgb{0, 0, 0};

    float level = level_brightness(st, power);

    const double gain = st.options.colour_gain;
    float u = static_cast<float>(gain * direction_re / power);
    float v = static_cast<float>(gain * direction_im * st.options.rotation / power);
    float m = static_cast<float>(std::sqrt(static_cast<double>(u) * u + static_cast<double>(v) * v));
    if (m > 1) {
        u = u / m;
        v = v / m;
        m = 1;
    }

    const float cap = st.options.white_on ? static_cast<float>(2.0 / (1.0 + m)) : 1.0f;
    if (level > cap) level = cap;
    const float brightness = static_cast<float>(127.5 * level);

    const double sqrt3 = st.geometry.sqrt3;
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
