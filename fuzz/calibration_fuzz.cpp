// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver calibration file: its lines, the report of the unusable ones,
// and the corrections built from it.
#include <cmath>
#include <string>

#include "app/station.h"
#include "fuzz/fuzz_target.h"
#include "platform/fake/fake_platform.h"

MORAVINE_FUZZ_TARGET(calibration) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int data_lines = 0;
    (void)cal_file_problems(text, data_lines);
    CalFile file{text};
    CalLine line;
    int found = 0;
    while (read_cal_line(file, line) >= 4) {
        ++found;
        for (float v : {line.freq, line.e_level, line.e_phase, line.h_level, line.h_phase}) fuzz_check(std::isfinite(v));
    }
    fuzz_check(found == data_lines);

    static FakePlatform fake;
    static Station st{fake};
    st.options = Options{};
    st.options.fft_log2 = 8;  // fewer bins, the same arithmetic
    st.options.rxcal_path = fuzz_file("rxcal486.txt", data, size);
    derive_geometry(st.options, st.geometry);
    fake.console.clear();
    fake.calls.clear();
    build_corrections(st.corrections, st.options, st.geometry, st.front_end, fake);
    for (size_t r = 0; r < st.corrections.e_gain.size(); ++r)
        fuzz_check(std::isfinite(st.corrections.e_gain[r]) && std::isfinite(st.corrections.h_gain_re[r]) &&
                   std::isfinite(st.corrections.h_gain_im[r]));
}
