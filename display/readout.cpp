// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/readout.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "display/display.h"
#include "gfx/text.h"

namespace {

constexpr Rgb kMarkColour{255, 255, 254};
constexpr Rgb kWhite{255, 255, 255};
constexpr const char* kCompassWords = "N NEE SES SWW NWN ";

// A pixel of the screen, or black for a position off the screen: the row
// below a box at the lowest position has no pixels to read.
Rgb screen_pixel(Display& d, int x, int y) {
    if (x < 0 || y < 0 || x >= d.options.screen_width || y >= d.geometry.screen_height) return Rgb{};
    return get_pixel(d.screen, x, y);
}

int strip_of(const Display& d, int y) {
    const Geometry& g = d.geometry;
    int s = g.strip_height > 0 ? (y - g.header_height) / g.strip_height : 0;
    return std::clamp(s, 0, std::max(0, d.options.strips - 1));
}

// The four mark corners of the box at (x, y), in drawing order.
void corners(const ReadoutPanel& ro, int x, int y, int cx[4], int cy[4]) {
    cx[0] = x;            cy[0] = y + ro.box_h;
    cx[1] = x + ro.box_w; cy[1] = y + ro.box_h;
    cx[2] = x;            cy[2] = y;
    cx[3] = x + ro.box_w; cy[3] = y;
}

// "hh:mm:ss" with the hours padded by a blank, from clock seconds.
std::string time_text(const Display& d, float clock) {
    float t = clock - d.geometry.utc_offset_s;
    if (t < 0) t = t + 86400.0f;
    double td = t;
    int16_t hh = static_cast<int16_t>(std::floor(td / 3600.0));
    int16_t mm = static_cast<int16_t>(std::floor(td / 60.0 - hh * 60.0));
    int16_t ss = static_cast<int16_t>(std::floor(td - (hh * 60.0 + mm) * 60.0));
    return right_part(format_number(hh), 2) + ":" + right_part("0" + trim_left(format_number(mm)), 2) + ":" +
           right_part("0" + trim_left(format_number(ss)), 2);
}

}  // namespace

void mouse_setup(Display& d) {
    // The pointer arrives in screen pixels already; only the panel starts afresh.
    d.readout = ReadoutPanel{};
}

void poll_mouse(Display& d) {
    MouseState m = d.platform.mouse();
    d.readout.pointer_x = m.x;
    d.readout.pointer_y = m.y;
    d.readout.pointer_known = m.known;
    // The driver's range is programmed to 0..W by 0..H pixels.
    d.readout.cursor_x = static_cast<int16_t>(std::clamp(m.x, 0, static_cast<int>(d.options.screen_width)));
    d.readout.cursor_y = static_cast<int16_t>(std::clamp(m.y, 0, static_cast<int>(d.geometry.screen_height)));
    d.readout.mouse_buttons = static_cast<int16_t>(m.buttons);
}

void update_readout(Display& d, bool per_block, bool frozen) {
    if (d.options.readout_on != 1) return;
    ReadoutPanel& ro = d.readout;
    const Geometry& g = d.geometry;
    int w = d.options.screen_width, h = g.screen_height;

    poll_mouse(d);
    if (ro.cursor_x > w - ro.box_w - 1) ro.cursor_x = static_cast<int16_t>(w - ro.box_w - 1);
    if (ro.cursor_y > h - ro.box_h - 1) ro.cursor_y = static_cast<int16_t>(h - ro.box_h - 1);
    if (ro.cursor_y < g.header_height) ro.cursor_y = g.header_height;

    bool moved = ro.cursor_x != ro.readout_x || ro.cursor_y != ro.readout_y;
    // The painting has just passed through the box's columns in the strip the box overlaps.
    const Waterfall& wf = d.waterfall;
    bool painted = per_block && ro.cursor_x <= wf.column_x && wf.column_x <= ro.cursor_x + ro.box_w + 2 &&
                   ro.cursor_y + ro.box_h >= wf.strip_bottom - g.strip_height && wf.strip_bottom >= ro.cursor_y;
    if (!moved && !painted) return;

    remove_marks(d);
    if (frozen || per_block) {
        ro.readout_valid = true;
        analyse_box(d, ro.cursor_x, ro.cursor_y);
        ro.readout_text = compose_readout(d);
        ro.readout_x = ro.cursor_x;
        ro.readout_y = ro.cursor_y;
    }
    draw_marks(d);
    if (ro.readout_valid) {
        Scales& sc = d.scales;
        if (sc.message_held) {
            // The read-out takes the header back only when the operator moves on.
            // A window that opens under the pointer reports it once: that
            // report is where the pointer stood all along, not a move.
            if (!sc.held_known && ro.pointer_known) {
                sc.held_x = ro.pointer_x;
                sc.held_y = ro.pointer_y;
                sc.held_known = true;
            }
            if (!sc.held_known || (ro.pointer_x == sc.held_x && ro.pointer_y == sc.held_y)) return;
            release_header_message(d);
        }
        sc.header_text = ro.readout_text;
        sc.text_x = 0;
        sc.text_y = 0;
        draw_text_white(d.screen, sc.header_text, sc.text_x, sc.text_y);
    }
}

void draw_marks(Display& d) {
    ReadoutPanel& ro = d.readout;
    int cx[4], cy[4];
    corners(ro, ro.cursor_x, ro.cursor_y, cx, cy);
    for (int i = 0; i < 4; ++i) ro.saved[i] = swap_pixel(d.screen, cx[i], cy[i], kMarkColour);
    // Where the marks now are, so that the next removal finds them even when
    // they were drawn outside an update (key c, the exports).
    ro.marks_x = ro.cursor_x;
    ro.marks_y = ro.cursor_y;
}

void remove_marks(Display& d) {
    ReadoutPanel& ro = d.readout;
    int cx[4], cy[4];
    corners(ro, ro.marks_x, ro.marks_y, cx, cy);
    for (int i = 0; i < 4; ++i) {
        Rgb c = get_pixel(d.screen, cx[i], cy[i]);
        // A corner the waterfall has repainted since keeps its new colour.
        if (c.red + c.green + c.blue == kMarkSum) put_pixel(d.screen, cx[i], cy[i], ro.saved[i]);
    }
}

int16_t pixel_brightness(Rgb c) {
    int16_t hi = std::max({c.red, c.green, c.blue});
    int16_t lo = std::min({c.red, c.green, c.blue});
    return static_cast<int16_t>(hi + lo);
}

void analyse_box(Display& d, int x, int y) {
    ReadoutPanel& ro = d.readout;

    // The brightest pixel; ties keep the leftmost column, then the lowest row.
    int px = x, py = y + ro.box_h;
    ro.peak_sum = -1;
    Rgb peak{};
    for (int dx = 0; dx <= ro.box_w; ++dx) {
        for (int dy = ro.box_h; dy >= 0; --dy) {
            Rgb c = screen_pixel(d, x + dx, y + dy);
            int16_t b = pixel_brightness(c);
            if (b > ro.peak_sum) {
                px = x + dx;
                py = y + dy;
                peak = c;
                ro.peak_sum = b;
                ro.peak_max = std::max({c.red, c.green, c.blue});
            }
        }
    }

    // The brighter of the two rows beside the peak; the row above on a tie.
    int16_t b_below = pixel_brightness(screen_pixel(d, px, py + 1));
    int16_t b_above = pixel_brightness(screen_pixel(d, px, py - 1));
    int ny = b_above < b_below ? py + 1 : py - 1;
    int16_t b_n = b_above < b_below ? b_below : b_above;

    ro.peak_on_mark = painted_mark(d, px, py) || painted_mark(d, px, ny);

    float f2 = pixel_frequency(d, px, ny);
    float l2 = pixel_level(d, b_n, pixel_column(d, px, ny));
    float f1 = pixel_frequency(d, px, py);  // last, so cursor_time is the peak's
    ro.peak_column = pixel_column(d, px, py);
    float l1 = pixel_level(d, ro.peak_sum, ro.peak_column);

    // A parabola through the two levels with the width of a peak in the
    // window's response; a neighbour far above or below stands on its own.
    double w = kPeakWidth;
    double dl = static_cast<double>(l2) - l1;
    float freq = static_cast<float>((static_cast<double>(f1) + f2) / 2.0 + (static_cast<double>(f2) - f1) * dl / (2.0 * w));
    float level = static_cast<float>((static_cast<double>(l1) + l2) / 2.0 + w / 4.0 + dl * dl / (4.0 * w));
    double limit = static_cast<double>(1.5f) * w;
    if (dl > limit) {
        freq = f2;
        level = l2;
    }
    if (static_cast<double>(l1) - l2 > limit) {
        freq = f1;
        level = l1;
    }

    double rounding = d.geometry.readout_rounding;
    ro.cursor_freq = static_cast<float>(std::floor(rounding * freq + 0.5) / rounding);
    ro.cursor_level = static_cast<float>(std::floor(10.0 * level + 0.5) / 10.0);
    ro.cursor_doa = pixel_doa(peak);
}

bool painted_mark(Display& d, int x, int y) {
    const Geometry& g = d.geometry;
    if (y < g.header_height || !(screen_pixel(d, x, y) == kWhite)) return false;
    const int r = (strip_of(d, y) + 1) * g.strip_height + g.header_height - 1 - y;  // band row, 0 at the bottom
    if (r < 0 || r >= g.bins_shown) return false;
    return grid_tick_at(grid_ticks(d.scales, d.options), r, x) || r == 0 || r == g.bins_shown - 1;
}

int32_t pixel_column(const Display& d, int x, int y) {
    int w = d.options.screen_width;
    if (x >= w) x = w - 1;
    return strip_of(d, y) * w + x;
}

float pixel_frequency(Display& d, int x, int y) {
    const Geometry& g = d.geometry;
    const Options& o = d.options;
    int s = strip_of(d, y);
    d.readout.cursor_time = d.waterfall.column_time[static_cast<size_t>(pixel_column(d, x, y))];
    int bottom = (s + 1) * g.strip_height + g.header_height - 1;
    return static_cast<float>(bin_frequency(o, g, bottom - y + g.bin_low));
}

float pixel_level(const Display& d, int brightness, int32_t column) {
    float lo = d.waterfall.scale_lo[static_cast<size_t>(column)];
    float hi = d.waterfall.scale_hi[static_cast<size_t>(column)];
    double two_db = 2.0 * static_cast<double>(d.geometry.db_factor);  // 20 log10(x) = ln(x) x two_db
    double b = brightness;
    if (lo == kScaleLinear) {
        if (brightness <= 0) return kBlackLevel;
        return static_cast<float>(hi + std::log(b / 255.0) * two_db);
    }
    if (lo == kScaleRoot) {
        if (brightness <= 0) return kBlackLevel;
        return static_cast<float>(hi + 2.0 * std::log(b / 255.0) * two_db);
    }
    if (lo == kScaleLogTop) {
        if (brightness <= 0) return kBlackLevel;
        // The colour map's knee: linear up to 191.25, 1 dB per step above it.
        if (b <= kKneeBrightness) return static_cast<float>(hi + std::log(b / 255.0) * two_db);
        return static_cast<float>(static_cast<double>(hi) + kKneeDb + (b - static_cast<double>(kKneeBrightness)));
    }
    return static_cast<float>(lo + b * (static_cast<double>(hi) - lo) / 255.0);
}

int16_t pixel_doa(Rgb colour) {
    // Components in the order red, blue, green; the first of equals wins.
    const int16_t comp[3] = {colour.red, colour.blue, colour.green};
    int imin = 0, imax = 0;
    for (int i = 1; i < 3; ++i) {
        if (comp[i] < comp[imin]) imin = i;
        if (comp[i] > comp[imax]) imax = i;
    }
    if (comp[imin] >= comp[imax]) return -1;  // grey, white or black: no hue
    int imid = 3 - imin - imax;

    // The middle component is the cosine of the angle to its phase, in [-0.5, 0.5].
    const float pi = 4.0f * std::atan(1.0f);
    double lo = comp[imin], hi = comp[imax];
    float s = static_cast<float>((comp[imid] - (lo + hi) / 2.0) / (hi - lo));
    float a = static_cast<float>(std::atan(s / std::sqrt(1.0 - static_cast<double>(s) * s)) * 180.0 /
                                 static_cast<double>(pi));
    float hue = 0;
    switch (3 * imax + imin) {
        case 1: hue = 330.0f - a; break;  // red largest, blue smallest
        case 2: hue = 30.0f + a; break;   // red, green
        case 5: hue = 90.0f - a; break;   // blue, green
        case 3: hue = 150.0f + a; break;  // blue, red
        case 6: hue = 210.0f - a; break;  // green, red
        case 7: hue = 270.0f + a; break;  // green, blue
        default: return -1;
    }
    int bearing = static_cast<int>(std::nearbyint(90.0 - static_cast<double>(hue)));
    if (bearing < 0) bearing += 360;
    return static_cast<int16_t>(bearing);
}

std::string compose_readout(const Display& d) {
    const ReadoutPanel& ro = d.readout;
    std::string line = ro.cursor_time >= 0 ? time_text(d, ro.cursor_time) : "   ";

    std::string flag = " ";
    size_t col = static_cast<size_t>(ro.peak_column);
    if (col < d.waterfall.scale_lo.size() && d.waterfall.scale_lo[col] == kScaleLogTop && ro.peak_sum > kKneeBrightness)
        flag = "~";  // the level came from the compressed top
    if (ro.peak_max >= 254) flag = " >";  // at or next to full scale
    if (ro.peak_sum == 0) flag = " <";    // nothing visible

    line += format_number(ro.cursor_freq) + "Hz" + flag + trim_left(format_number(ro.cursor_level)) + "dB";
    if (ro.cursor_doa >= 0) {
        long k = std::lround(std::nearbyint(ro.cursor_doa / 45.0));
        line += format_number(ro.cursor_doa) + character(248) + substring(kCompassWords, 2 * k + 1, 2);
    }
    return fit_width(line, kReadoutWidth);
}
