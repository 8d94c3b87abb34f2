// SPDX-License-Identifier: GPL-3.0-or-later
// Screen text read back through the captured glyphs (white on black cells).
#pragma once

#include <string>

#include "app/station.h"
#include "gfx/frame_buffer.h"

// The first n characters of the first header row; '?' for a cell that is no glyph.
inline std::string header_row(Station& st, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        char found = '?';
        for (int code = 32; code < 256; ++code) {
            bool same = true;
            for (int y = 0; y < 8 && same; ++y)
                for (int x = 0; x < 8 && same; ++x) {
                    bool on = (st.glyphs.rows[code][y] >> (7 - x)) & 1;
                    same = get_pixel(st.screen, 8 * i + x, y) == (on ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
                }
            if (same) {
                found = static_cast<char>(code);
                break;
            }
        }
        out += found;
    }
    return out;
}
