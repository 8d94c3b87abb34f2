// SPDX-License-Identifier: GPL-3.0-or-later
#include "gfx/text.h"

#include "gfx/screen.h"

// Takes the console font from the platform once and draws strings with it, pixel by pixel.
// capture_font copies the glyph rows into a table, and draw_text looks each byte up in
// screen.glyphs and writes its cell through put_pixel. A table not yet filled is all zero, so text
// would come out as black cells.
std::string capture_font(GlyphTable& table, Platform& platform) {
    uint8_t glyphs[256][8] = {};
    std::string why;
    if (!platform.font_glyphs(glyphs, why))
        return "moravine: cannot use the console font: " + why + "; install the Debian package console-setup-linux";
    // Codes below 32 stay blank: they draw an all-black cell.
    for (int c = 32; c < 256; ++c)
        for (int y = 0; y < 8; ++y) table.rows[c][y] = glyphs[c][y];
    return "";
}

void draw_text(Screen& screen, const std::string& text, int left, int top, Rgb colour) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Through uint8_t, a byte above 127 cannot become a negative row index where char is
        // signed.
        const int code = static_cast<uint8_t>(text[i]);
        const int cell = left + 8 * static_cast<int>(i);
        for (int y = 0; y < 8; ++y) {
            int bits = screen.glyphs.rows[code][y];
            for (int x = 0; x < 8; ++x) {
                // The top bit is the pixel, then the rest moves up: row 160 gives 1, leaves 64,
                // gives 0, leaves 128, gives 1.
                const int16_t b = static_cast<int16_t>(bits / 128);
                bits = (bits & 127) * 2;
                // A 0 bit is written too, as black, so new text covers what the cell showed
                // before.
                put_pixel(screen, cell + x, top + y,
                          Rgb{static_cast<int16_t>(b * colour.red), static_cast<int16_t>(b * colour.green),
                              static_cast<int16_t>(b * colour.blue)});
            }
        }
    }
}

void draw_text_white(Screen& screen, const std::string& text, int left, int top) {
    draw_text(screen, text, left, top, Rgb{255, 255, 255});
}
