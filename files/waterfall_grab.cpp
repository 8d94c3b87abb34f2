// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/waterfall_grab.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>

#include <cairo.h>

#include "platform/files.h"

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

std::tm utc_tm(int64_t ms) {
    const std::time_t s = static_cast<std::time_t>((ms >= 0 ? ms : ms - 999) / 1000);
    std::tm t{};
    gmtime_r(&s, &t);
    return t;
}

std::string strftime_text(const char* fmt, const std::tm& t) {
    char buf[512];
    const size_t n = std::strftime(buf, sizeof buf, fmt, &t);
    return std::string(buf, n);
}

void text_at(cairo_t* cr, double x, double y, const std::string& s, double align = 0) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - align * e.x_advance, y);
    cairo_show_text(cr, s.c_str());
}

void set_rgb(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

std::string span_text(int64_t first_ms, int64_t last_ms) {
    const std::tm a = utc_tm(first_ms), b = utc_tm(last_ms);
    std::string s = strftime_text("%Y-%m-%d %H:%M:%S", a) + " - ";
    s += strftime_text(a.tm_yday == b.tm_yday && a.tm_year == b.tm_year ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", b);
    return s + " UTC";
}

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

// The file-name part of a pattern as a regular expression: conversions of
// digits as digits, any other conversion as some characters, the rest literally.
std::string pattern_regex(const std::string& name_pattern) {
    std::string re;
    for (size_t i = 0; i < name_pattern.size(); ++i) {
        const char c = name_pattern[i];
        if (c == '%' && i + 1 < name_pattern.size()) {
            const char k = name_pattern[++i];
            switch (k) {
                case 'Y': re += "[0-9]{4}"; break;
                case 'm': case 'd': case 'H': case 'M': case 'S': case 'y': case 'C': case 'U': case 'W': case 'V':
                case 'I': case 'g':
                    re += "[0-9]{2}";
                    break;
                case 'j': re += "[0-9]{3}"; break;
                case 'u': case 'w': re += "[0-9]"; break;
                case 's': case 'G': re += "[0-9]+"; break;
                case 'e': re += "[ 0-9][0-9]"; break;
                case '%': re += "%"; break;
                default: re += ".+?"; break;
            }
            continue;
        }
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
        re += c;
    }
    return re;
}

}  // namespace

double label_step_hz(double bin_hz, int min_px) {
    // The spacings the grid ticks mark, then multiples of 500 Hz in a 1-5-10 rhythm.
    static const double grid[] = {0.1, 1, 10, 100, 500};
    const double least = bin_hz * min_px;
    for (double step : grid)
        if (step >= least) return step;
    double step = 500;
    for (int i = 0; step < least && i < 40; ++i) step *= (i % 2 == 0) ? 2.0 : 5.0;
    return step;
}

std::vector<GrabLabel> frequency_labels(double f0_hz, double bin_hz, int rows, int y_bottom, double step_hz) {
    std::vector<GrabLabel> out;
    if (!(bin_hz > 0) || !(step_hz > 0)) return out;
    const int decimals = step_hz >= 1 ? 0 : 1;
    // Row 0 as the grid: it never holds a tick.
    for (int r = 1; r < rows; ++r) {
        // The row's bin holds [f - bin/2, f + bin/2): a multiple of the step there labels it.
        const double f = f0_hz + r * bin_hz;
        const double k = std::ceil((f - bin_hz / 2) / step_hz - 1e-9);
        if (k * step_hz >= f + bin_hz / 2 - 1e-9) continue;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, k * step_hz);
        out.push_back({y_bottom - r, buf});
    }
    return out;
}

std::string grab_png(const GrabPicture& p) {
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
    text_at(cr, kLeft, y0, p.station + "   " + span_text(p.first_ms, p.last_ms));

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

std::string grab_file_name(const std::string& pattern, int64_t time_ms) {
    if (pattern.empty()) return "";
    return strftime_text(pattern.c_str(), utc_tm(time_ms));
}

bool grab_due(GrabWriter& w, int64_t time_ms) {
    if (w.settings.pattern.empty()) return false;
    const int64_t every = std::max<int64_t>(1, std::llround(w.settings.every_s * 1000.0));
    // A clock set back (or far forward) starts the timer afresh instead of
    // holding the images back or catching up on them.
    if (w.next_ms < 0 || time_ms < w.next_ms - every || time_ms - w.next_ms > 100 * every) w.next_ms = time_ms;
    if (time_ms < w.next_ms) return false;
    while (w.next_ms <= time_ms) w.next_ms += every;
    return true;
}

bool matches_grab_pattern(const std::string& pattern, const std::string& name) {
    const std::string last = std::filesystem::path(pattern).filename().string();
    try {
        return std::regex_match(name, std::regex(pattern_regex(last)));
    } catch (const std::regex_error&) {
        return false;
    }
}

bool write_grab(const GrabWriter& w, const std::string& path, const std::string& png, std::string& why) {
    if (write_file_whole(path, png, why) != 0) return false;
    if (w.settings.keep <= 0) return true;

    // The oldest files of the pattern beyond the newest `keep` go; nothing else
    // in the directory is touched.
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    struct Found {
        fs::file_time_type time;
        fs::path path;
    };
    std::vector<Found> found;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (!matches_grab_pattern(w.settings.pattern, it->path().filename().string())) continue;
        found.push_back({it->last_write_time(ec), it->path()});
    }
    if (found.size() <= static_cast<size_t>(w.settings.keep)) return true;
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    const fs::path written = fs::path(path).filename();
    size_t excess = found.size() - static_cast<size_t>(w.settings.keep);
    for (size_t i = 0; i < found.size() && excess > 0; ++i) {
        if (found[i].path.filename() == written) continue;  // the newest stays whatever its time
        fs::remove(found[i].path, ec);
        --excess;
    }
    return true;
}
