#include "gfx/text.h"

#include "app/station.h"
// (filled in by the graphics work)
void capture_font(Station& st) {
    uint8_t g[256][8];
    std::string why;
    if (!st.platform.font_glyphs(g, why)) startup_stop(st, why);
    for (int c = 32; c < 256; ++c) for (int y = 0; y < 8; ++y) st.glyphs.rows[c][y] = g[c][y];
}
void draw_text(Station&, const std::string&, int, int, Rgb) {}
void draw_text_white(Station& st, const std::string& t, int l, int tp) { draw_text(st, t, l, tp, Rgb{255, 255, 255}); }
