// SPDX-License-Identifier: GPL-3.0-or-later
// The waterfall images' PNG writer module: cairo behind the table of
// files/grab_module.h.
#include "files/grab_module.h"

#include <cstdio>

#include <cairo.h>

namespace {

// [px] the caption around the waterfall part.
constexpr int kLeft = 72;     // frequency labels
constexpr int kRight = 12;
constexpr int kTop = 8;
constexpr int kBottom = 64;   // station, date and span; level key; compass key
constexpr double kFontPx = 11;

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void text_at(cairo_t* cr, double x, double y, const std::string& s, double align = 0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

void set_rgb(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

std::string db_text(double db) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f dB", db);
    return buf;
}

// The compass key as the screen draws it: the colours of E, N, W, S and of an
// undirected signal, around a centre.
void draw_compass_key(cairo_t* cr, double cx, double cy) {
    struct Letter {
        const char* text;
        double dx, dy;
        int r, g, b;
    };
    static const Letter letters[] = {{"E", 12, 0, 255, 0, 0},       {"N", 0, -12, 128, 0, 255},
                                     {"W", -12, 0, 0, 255, 255},    {"S", 0, 12, 128, 255, 0},
                                     {"+", 0, 0, 128, 128, 128}};
    // Whole pixels in the key's own colours, none blended into the background.
    cairo_font_options_t* crisp = cairo_font_options_create();
    cairo_font_options_set_antialias(crisp, CAIRO_ANTIALIAS_NONE);
    cairo_set_font_options(cr, crisp);
    cairo_font_options_destroy(crisp);
    cairo_set_font_size(cr, kFontPx + 3);
    for (const Letter& l : letters) {
        set_rgb(cr, l.r, l.g, l.b);
        text_at(cr, cx + l.dx, cy + l.dy + 4, l.text, 0.5);
    }
}

std::string draw_grab(const GrabPicture& p, const std::string& caption) {
    const int w = kLeft + p.width + kRight, h = kTop + p.height + kBottom;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    set_rgb(cr, 24, 24, 24);
    cairo_paint(cr);

    // The waterfall part, pixel for pixel.
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y + kTop) * stride) + kLeft;
        const uint8_t* src = p.rgb.data() + static_cast<size_t>(y) * p.width * 3;
        for (int x = 0; x < p.width; ++x)
            row[x] = (uint32_t{src[3 * x]} << 16) | (uint32_t{src[3 * x + 1]} << 8) | src[3 * x + 2];
    }
    cairo_surface_mark_dirty(s);

    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontPx);
    cairo_set_line_width(cr, 1);

    // Frequency labels with a tick outside the picture.
    set_rgb(cr, 230, 230, 230);
    for (const GrabLabel& l : p.labels) {
        const double y = kTop + l.y + 0.5;
        cairo_move_to(cr, kLeft - 6, y);
        cairo_line_to(cr, kLeft - 1, y);
        cairo_stroke(cr);
        text_at(cr, kLeft - 9, y + 4, l.text, 1.0);
    }
    text_at(cr, kLeft - 9, kTop + p.height + 14, "Hz", 1.0);

    // Station, date and the time span.
    const double y0 = kTop + p.height + 18;
    set_rgb(cr, 255, 255, 255);
    text_at(cr, kLeft, y0, caption);

    // The level key: an undirected signal's colour from low_db to high_db.
    const double bx = kLeft, by = y0 + 10, bw = 256, bh = 12;
    const size_t n = p.level_colours.size();
    for (size_t i = 0; i < n; ++i) {
        const Rgb& c = p.level_colours[i];
        set_rgb(cr, c.red & 255, c.green & 255, c.blue & 255);
        cairo_rectangle(cr, bx + bw * i / n, by, bw / n + 0.5, bh);
        cairo_fill(cr);
    }
    set_rgb(cr, 160, 160, 160);
    cairo_rectangle(cr, bx - 0.5, by - 0.5, bw + 1, bh + 1);
    cairo_stroke(cr);
    set_rgb(cr, 230, 230, 230);
    text_at(cr, bx, by + bh + 13, db_text(p.low_db), 0);
    text_at(cr, bx + bw / 2, by + bh + 13, db_text((p.low_db + p.high_db) / 2), 0.5);
    text_at(cr, bx + bw, by + bh + 13, db_text(p.high_db), 1.0);
    text_at(cr, bx + bw + 10, by + bh - 2, "level (brightness); hue: bearing");

    draw_compass_key(cr, w - kRight - 24, kTop + p.height + 36);

    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(s, append_png, &png);
    cairo_surface_destroy(s);
    return png;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const GrabModule* moravine_grab_module() {
    static const GrabModule table{sizeof(GrabModule), MORAVINE_VERSION, draw_grab};
    return &table;
}
