// SPDX-License-Identifier: GPL-3.0-or-later
// The command line and the option check, then what start-up computes from an
// accepted line: geometry, title, keying tone and colours.
#include <cmath>
#include <string>

#include "app/station.h"
#include "fuzz/fuzz_target.h"
#include "gfx/colour_map.h"
#include "platform/fake/fake_platform.h"

MORAVINE_FUZZ_TARGET(options) {
    // The arguments arrive joined by blanks and hold no NUL.
    std::string tail(reinterpret_cast<const char*>(data), size);
    for (char& c : tail)
        if (c == '\0') c = ' ';
    static FakePlatform fake;
    static Station st{fake};
    fake.calls.clear();  // what the platform was asked, kept by the fake: not needed here
    parse_options(tail, st.options);

    // A key counts only where it does not continue a word: with no such "IN="
    // or "AHE=" in the line their fields keep their initial values.
    std::string upper = tail;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto stands_alone = [&upper](const std::string& key) {
        for (size_t k = upper.find(key); k != std::string::npos; k = upper.find(key, k + 1))
            if (k == 0 || upper[k - 1] < 'A' || upper[k - 1] > 'Z') return true;
        return false;
    };
    if (!stands_alone("IN=")) fuzz_check(st.options.overlap == 2 && st.options.follow_writer == 1);
    if (!stands_alone("AHE=")) fuzz_check(st.options.ahe_ratio == 1);

    if (!check_options(st.options).empty()) return;

    const Options& o = st.options;
    for (float v : {o.db_min, o.db_max, o.amp_max, o.base_freq, o.freq_low, o.freq_high, o.freq_low_q, o.freq_high_q,
                    o.ahe_ratio, o.rotation, o.null_ahe, o.colour_gain, o.sample_rate_single})
        fuzz_check(std::isfinite(v));
    fuzz_check(o.sample_rate >= 1 && std::isfinite(o.mix_freq) && std::isfinite(o.centre_freq));

    derive_geometry(st.options, st.geometry);
    fuzz_check(st.geometry.bins_shown >= 1 && st.geometry.bin_low <= st.geometry.bin_high);
    compose_title(st.display);
    program_tone(st.keyer, st.options, st.platform);
    (void)tx_field(key_inputs(st));
    init_scales(st.display);
    for (float power : {1e-30f, 1e-6f, 1.0f, 1e30f}) {
        fuzz_check(!std::isnan(level_brightness(colour_settings(st.options, st.geometry), power)));
        const Rgb c = bin_colour(colour_settings(st.options, st.geometry), grid_ticks(st.scales, st.options), 0, 1, power, power / 2, -power / 3);
        for (int16_t v : {c.red, c.green, c.blue}) fuzz_check(v >= 0 && v <= 255);
    }
}
