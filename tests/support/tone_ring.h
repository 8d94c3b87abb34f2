// SPDX-License-Identifier: GPL-3.0-or-later
// A steady tone in every block of a capture-file station's ring, in both
// channels: every column has a signal well above its floor.
#pragma once

#include <cmath>
#include <cstdint>

#include "app/station.h"

inline void fill_ring_with_tone(Station& st, double cycles_per_block = 100, double amplitude = 3000) {
    for (int32_t j = 0; j < st.geometry.ring_len / 2; ++j) {
        const auto v = static_cast<int16_t>(amplitude * std::cos(2 * 3.14159265358979 * cycles_per_block * j /
                                                                 st.geometry.fft_size));
        st.ring.samples[static_cast<size_t>(2 * j)] = v;
        st.ring.samples[static_cast<size_t>(2 * j + 1)] = v;
    }
}
