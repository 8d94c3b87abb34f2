// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated station's scene files (wavepump /sim /scene:): the JSON, the
// checks of every field, and the scene as one station at a place receives it.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tools/wavepump/sim_scene.h"

MORAVINE_FUZZ_TARGET(scene) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SimScene scene;
    const std::string why = parse_scene(text, "scene.json", scene);
    fuzz_check(why.find('\n') == std::string::npos);
    if (!why.empty()) {
        fuzz_check(why.rfind("scene.json:", 0) == 0);
        return;
    }
    SimSetup setup;
    const int rate = 5513;
    if (!resolve_scene(scene, {true, 49.0, 9.0}, rate, setup).empty()) return;
    fuzz_check(std::isfinite(setup.noise_rms) && setup.noise_rms >= 0);
    for (const SimCarrier& c : setup.carriers) {
        // Names reach the terminal: nothing that moves the cursor or ends a line.
        for (char ch : c.name) fuzz_check(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f);
        fuzz_check(c.audio_hz > 0 && c.audio_hz < rate / 2.0);
        fuzz_check(c.bearing_deg >= 0 && c.bearing_deg < 360);
        fuzz_check(c.level_db >= -200 && c.level_db <= 0);
    }
    // A few frames of it: every wave and the noise made without a fault.
    SimStation sim(rate, 1, setup);
    std::vector<int16_t> frames(2 * 300);
    sim.generate(frames.data(), 300);
}
