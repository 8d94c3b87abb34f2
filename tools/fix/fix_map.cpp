// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/fix_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include <cairo.h>

#include "tools/fix/basemap.h"

namespace {

constexpr double kRad = M_PI / 180.0;
// Kept free on all four sides: the title goes above the frame, the scale bar and key below. Every
// conversion between degrees and pixels subtracts it twice, so an image must be larger than 120 px
// each way.
constexpr int kMarginPx = 60;  // room for the grid labels

struct Rgb {
    double r, g, b;
};

// A colour per signal, spread around the hue circle in frequency order.
Rgb signal_colour(int index, int count) {
    // h runs from 0 up to but not including 6, one unit per sixth of the hue circle. Index 1 of 4
    // gives h = 1.5, so case 1 with q = 0.4: {0.4, 0.8, 0}. A count of 0 is raised to 1 to avoid
    // dividing by zero.
    const double h = 6.0 * index / std::max(count, 1);
    const int i = static_cast<int>(h) % 6;
    const double f = h - std::floor(h), q = 0.8 * (1 - f), t = 0.8 * f;
    switch (i) {
        case 0: return {0.8, t, 0};
        case 1: return {q, 0.8, 0};
        case 2: return {0, 0.8, t};
        case 3: return {0, q, 0.8};
        case 4: return {t, 0, 0.8};
        default: return {0.8, 0, q};
    }
}

std::string degree_label(double v, bool lat, double step) {
    // As many decimals as the step needs: 0.5 times 10 is whole, so one; 0.25 times 10 is 2.5, so
    // two.
    const int decimals = step >= 1 ? 0 : std::fabs(step * 10 - std::round(step * 10)) < 1e-9 ? 1 : 2;
    char buf[32];
    // The equator, the zero meridian and 180 degrees belong to neither hemisphere and get no
    // letter. The tolerance absorbs the rounding that builds up as the grid loop adds its step
    // again and again.
    const char* hemi = std::fabs(v) < 1e-9 || (!lat && std::fabs(std::fabs(v) - 180) < 1e-9) ? ""
                       : lat ? (v < 0 ? "S" : "N")
                             : (v < 0 ? "W" : "E");
    std::snprintf(buf, sizeof buf, "%.*f\xC2\xB0%s", decimals, std::fabs(v), hemi);
    return buf;
}

// Cairo hands over the PNG in pieces, so each call appends to the string that closure points to.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Only adds to the current path; the caller strokes it. Each point is folded towards the view's
// middle by itself, which suits lines near the network. Shapes that span the globe go through
// each_turn, or neighbouring points could land on opposite sides of the map.
void polyline(cairo_t* cr, const MapView& v, const std::vector<LatLon>& pts) {
    for (size_t i = 0; i < pts.size(); ++i) {
        double x, y;
        view_xy(v, pts[i], x, y);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
}

// A line with its longitudes made continuous (a ring cut by the antimeridian
// runs on beyond 180 degrees), so that it fills and strokes as one shape.
std::vector<LatLon> unwrapped(const std::vector<LatLon>& pts) {
    std::vector<LatLon> out(pts);
    for (size_t i = 1; i < out.size(); ++i) {
        // The difference is taken between the original longitudes and added to the already
        // continuous one. 179 followed by -178 differs by -357, which becomes 3, so the second
        // point ends up at 182.
        double d = pts[i].lon - pts[i - 1].lon;
        while (d > 180) d -= 360;
        while (d < -180) d += 360;
        out[i].lon = out[i - 1].lon + d;
    }
    return out;
}

// The unwrapped line in the view, once for each whole turn that brings part
// of it near the view.
template <class Draw>
void each_turn(cairo_t* cr, const MapView& v, const std::vector<LatLon>& pts, Draw draw) {
    if (pts.empty()) return;
    // Both spans are divisors below, so the view must have a real extent; fit_view sees to that
    // with its minimum size.
    const double dlat = v.lat_max - v.lat_min, dlon = v.lon_max - v.lon_min;
    double la0 = 90, la1 = -90, lo0 = 1e9, lo1 = -1e9;
    for (LatLon p : pts) {
        la0 = std::min(la0, p.lat);
        la1 = std::max(la1, p.lat);
        lo0 = std::min(lo0, p.lon);
        lo1 = std::max(lo1, p.lon);
    }
    // Shapes more than one view height above or below are left out. The longitude test in the loop
    // does the same with the view's width, once for each shifted copy.
    if (la1 < v.lat_min - dlat || la0 > v.lat_max + dlat) return;
    // The view may reach past 180 degrees while the data starts within it. For a view from 170 to
    // 190, land at -178 shows only in the copy shifted by +360, at 182.
    for (int turn = -1; turn <= 1; ++turn) {
        const double shift = 360.0 * turn;
        if (lo1 + shift < v.lon_min - dlon || lo0 + shift > v.lon_max + dlon) continue;
        const double w = v.width - 2 * kMarginPx, h = v.height - 2 * kMarginPx;
        for (size_t i = 0; i < pts.size(); ++i) {
            // The same linear mapping as view_xy but without its folding, which would tear the
            // continuous outline apart again. The two must be changed together, or the land slides
            // away from the network.
            const double x = kMarginPx + (pts[i].lon + shift - v.lon_min) / dlon * w;
            const double y = kMarginPx + (v.lat_max - pts[i].lat) / dlat * h;
            if (i == 0)
                cairo_move_to(cr, x, y);
            else
                cairo_line_to(cr, x, y);
        }
        // Runs once after each copy while its subpath is still the current one. Land rings are
        // closed here; borders are left open. Nothing is painted until draw_basemap fills or
        // strokes the collected path.
        draw();
    }
}

// Land, coastlines and borders under everything else.
void draw_basemap(cairo_t* cr, const MapView& v, const Basemap& b) {
    cairo_set_source_rgb(cr, 0.86, 0.92, 0.97);  // the sea
    // Paints everything the clip allows, so the caller must have clipped to the frame first or the
    // margins turn blue too.
    cairo_paint(cr);
    cairo_set_line_width(cr, 0.8);
    // All rings are gathered into one path before the fill. With the even-odd rule a ring inside
    // another cuts a hole whichever way it runs, so lakes show the sea colour.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (const auto& ring : b.land) each_turn(cr, v, unwrapped(ring), [cr] { cairo_close_path(cr); });
    cairo_set_source_rgb(cr, 0.97, 0.96, 0.91);
    // Keeps the path, so that the stroke below can draw the coastline along the same outlines.
    // That stroke then clears it for the borders.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.5, 0.55);
    cairo_stroke(cr);
    const double dash[] = {4, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgb(cr, 0.6, 0.45, 0.45);
    for (const auto& line : b.borders) each_turn(cr, v, unwrapped(line), [] {});
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
}

// A station: a black triangle whose base is just under its point (x, y).
void station_symbol(cairo_t* cr, double x, double y) {
    // The black source stays set afterwards, and map_png writes the station's name with it.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y - 7);
    cairo_line_to(cr, x + 6, y + 5);
    cairo_line_to(cr, x - 6, y + 5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void draw_scale_bar(cairo_t* cr, const MapView& v, double x, double y) {
    const double frame_w = v.width - 2 * kMarginPx;
    const double km_per_px = map_km_per_px(v);
    const double km = scale_bar_km(km_per_px, frame_w);
    // At 0.5 km per pixel and a frame of 880 px, a fifth is 88 km, so the bar stands for 50 km and
    // is 100 px long.
    const double px = km / km_per_px;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x, y - 5);
    cairo_line_to(cr, x, y);
    cairo_line_to(cr, x + px, y);
    cairo_line_to(cr, x + px, y - 5);
    cairo_stroke(cr);
    char label[32];
    // Lengths under a kilometre need decimals: 0.5 would otherwise be rounded to a whole number.
    std::snprintf(label, sizeof label, km >= 1 ? "%.0f km" : "%.2g km", km);
    cairo_move_to(cr, x + px + 8, y + 4);
    cairo_show_text(cr, label);
}

// The key of the map's symbols, in the margin under the frame after the scale
// bar, so that nothing of it covers the network: each symbol, then its name,
// in as many rows as it takes.
void draw_legend(cairo_t* cr, const MapView& v, double x, double y, double row_h) {
    const double x_end = v.width - kMarginPx;
    // The same pattern that map_png uses for lines without a fix. The symbol below holds a
    // reference to it, which is valid because the items are drawn before this function returns.
    const double dash[] = {5, 4};
    struct Item {
        const char* name;
        std::function<void(double, double)> symbol;  // centred at (x, y), 24 px wide
    };
    const Item items[] = {
        {"station",
         [cr](double sx, double sy) { station_symbol(cr, sx, sy + 1); }},
        {"bearing line of a fix",
         [cr](double sx, double sy) {
             // Red stands in for all signals here; on the map each one has its own colour.
             cairo_set_source_rgb(cr, 0.8, 0, 0);
             cairo_set_line_width(cr, 1.2);
             cairo_move_to(cr, sx - 10, sy);
             cairo_line_to(cr, sx + 10, sy);
             cairo_stroke(cr);
         }},
        {"bearings without a fix",
         [cr, &dash](double sx, double sy) {
             cairo_set_dash(cr, dash, 2, 0);
             cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
             cairo_set_line_width(cr, 1.2);
             cairo_move_to(cr, sx - 10, sy);
             cairo_line_to(cr, sx + 10, sy);
             cairo_stroke(cr);
             // The dash belongs to the context, so it has to be taken off again before the next
             // symbol is drawn.
             cairo_set_dash(cr, nullptr, 0, 0);
         }},
        {"fix, 95 % ellipse",
         [cr](double sx, double sy) {
             cairo_set_source_rgb(cr, 0.8, 0, 0);
             cairo_set_line_width(cr, 2);
             // The text of the previous item leaves a current point behind, and cairo_arc would
             // join it to the ellipse with a line.
             cairo_new_path(cr);
             cairo_save(cr);
             cairo_translate(cr, sx, sy);
             // The scale is in force only while the arc is added, turning radius 5 into half-axes
             // of 8 and 5 px. Restoring before the stroke keeps the path but gives the pen an even
             // width all round.
             cairo_scale(cr, 1.6, 1);
             cairo_arc(cr, 0, 0, 5, 0, 2 * M_PI);
             cairo_restore(cr);
             cairo_stroke(cr);
             cairo_new_path(cr);
             cairo_arc(cr, sx, sy, 2.5, 0, 2 * M_PI);
             cairo_fill(cr);
         }},
    };
    for (const Item& item : items) {
        cairo_text_extents_t te;
        cairo_text_extents(cr, item.name, &te);
        // 24 px of symbol, a gap of 4, then the text. An item that would pass the frame's right
        // edge starts a new row at the left edge instead, so later rows also use the space below
        // the scale bar.
        const double w = 24 + 4 + te.x_advance;
        if (x + w > x_end) {
            x = kMarginPx;
            y += row_h;
        }
        item.symbol(x + 12, y);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x + 28, y + 4);
        cairo_show_text(cr, item.name);
        x += w + 18;
    }
}

}  // namespace

// [km] a round length for a scale bar of about a fifth of the frame.
double scale_bar_km(double km_per_px, double frame_px) {
    const double want = km_per_px * frame_px / 5;
    // The loop raises this to the largest power of ten that still fits: for want = 88 it stops at
    // 10. Trying 5, 2 and 1 in falling order then gives 50, the longest round length not above
    // want.
    double step = 1e-3;
    while (step * 10 <= want) step *= 10;
    for (double f : {5.0, 2.0, 1.0})
        if (step * f <= want) return step * f;
    // Reached only when a fifth of the frame is less than a metre; the bar is then one metre long,
    // more than the fifth.
    return step;
}

double map_km_per_px(const MapView& v) {
    // Along the middle latitude (the view keeps them equal both ways there).
    const double mid_lat = 0.5 * (v.lat_min + v.lat_max);
    // Degrees to radians, times the mean earth radius, times the shrinking of a parallel with
    // latitude. Ten degrees at latitude 60 are about 556 km, so 0.63 km per pixel over a frame of
    // 880 px.
    return (v.lon_max - v.lon_min) * kRad * 6371.0088 * std::cos(mid_lat * kRad) / (v.width - 2 * kMarginPx);
}

double grid_step_deg(double span_deg) {
    // In rising order, so the first step that cuts the span into at most 8 parts is the finest one
    // allowed: a span of 12 degrees is 12 steps of 1 but 6 of 2, so it gets 2.
    static const double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2, 5, 10, 15, 30, 45, 90};
    for (double s : steps)
        if (span_deg / s <= 8) return s;
    return 90;
}

MapView fit_view(const MapData& m, int width, int height) {
    MapView v;
    v.width = width;
    v.height = height;
    // Longitudes counted from the middle of the stations, so that a network
    // around 180 deg is one area and not the whole world.
    std::vector<LatLon> places;
    for (const auto& [name, s] : m.stations) places.push_back({s.lat, s.lon});
    for (const auto& f : m.fixes) places.push_back(f.pos);
    const auto centre = mean_place(places);
    // With no station and no fix there is no middle to count from, and 0 serves instead.
    const double ref = centre ? centre->lon : 0;
    double la0 = 90, la1 = -90, lo0 = 1e9, lo1 = -1e9;
    auto take = [&](LatLon p) {
        // Moves the longitude to within 180 degrees of ref: for ref 179, a point at -178 becomes
        // 182, three degrees away instead of 357.
        const double lon = ref + std::remainder(p.lon - ref, 360.0);
        la0 = std::min(la0, p.lat);
        la1 = std::max(la1, p.lat);
        lo0 = std::min(lo0, lon);
        lo1 = std::max(lo1, lon);
    };
    for (const auto& [name, s] : m.stations) take({s.lat, s.lon});
    for (const auto& f : m.fixes)
        for (LatLon p : ellipse_points(f, 16)) take(p);
    for (const auto& f : m.earlier) take(f.pos);
    // The limits start out inverted and stay so when no point was taken; the view then centres on
    // latitude 0, longitude 0.
    if (la0 > la1) la0 = la1 = lo0 = lo1 = 0;
    // A margin of a fifth, at least half a degree across.
    const double mid_lat = 0.5 * (la0 + la1), mid_lon = 0.5 * (lo0 + lo1);
    // The floor keeps the divisions below from blowing up the width near the poles.
    const double coslat = std::max(0.1, std::cos(mid_lat * kRad));
    double half_h = std::max(0.25, 0.6 * (la1 - la0)), half_w = std::max(0.25 / coslat, 0.6 * (lo1 - lo0));
    // The proportions of the frame, not of the image. The shorter direction is only ever widened,
    // so nothing taken above is pushed out. For 1000 x 800 the aspect is 880 / 680 = 1.29, and
    // half-sizes of 1.2 by 1.2 degrees at the equator become about 1.55 wide by 1.2 high.
    const double aspect = static_cast<double>(width - 2 * kMarginPx) / (height - 2 * kMarginPx);
    // Equal kilometres per pixel both ways at the middle latitude.
    if (half_w * coslat / half_h < aspect)
        half_w = half_h * aspect / coslat;
    else
        half_h = half_w * coslat / aspect;
    v.lat_min = std::max(-89.9, mid_lat - half_h);
    v.lat_max = std::min(89.9, mid_lat + half_h);
    // Longitudes are deliberately not folded: a view around the antimeridian may run from 170 to
    // 190, and lon_min stays below lon_max, which the drawing code relies on.
    v.lon_min = mid_lon - half_w;
    v.lon_max = mid_lon + half_w;
    return v;
}

void view_xy(const MapView& v, LatLon p, double& x, double& y) {
    // The copy of the longitude nearest the view's middle is used: in a view from 170 to 190, -178
    // becomes 182 and lands 60 % of the way across. Points outside the view give pixels outside
    // the frame, which the caller's clip cuts off.
    double lon = p.lon;
    const double mid = 0.5 * (v.lon_min + v.lon_max);
    while (lon - mid > 180) lon -= 360;
    while (lon - mid < -180) lon += 360;
    x = kMarginPx + (lon - v.lon_min) / (v.lon_max - v.lon_min) * (v.width - 2 * kMarginPx);
    y = kMarginPx + (v.lat_max - p.lat) / (v.lat_max - v.lat_min) * (v.height - 2 * kMarginPx);
}

// Painted from back to front, since later strokes cover earlier ones: basemap, grid, frame and
// title, then the network from the least to the most important, and last the scale bar and key.
// Clips are set between save and restore, so that labels in the margins are not cut.
std::string map_png(const MapData& m, const MapView& v, const std::string& title) {
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, v.width, v.height);
    cairo_t* cr = cairo_create(surf);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    const double x0 = kMarginPx, y0 = kMarginPx, x1 = v.width - kMarginPx, y1 = v.height - kMarginPx;

    // Natural Earth's coastlines and borders inside the frame, under the grid.
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
    draw_basemap(cr, v, natural_earth());
    // Lifts the clip and puts back the line width and fill rule that draw_basemap changed; the
    // grid labels lie outside the frame and need this.
    cairo_restore(cr);

    // The grid, labelled on the left and at the bottom.
    const double step = grid_step_deg(std::max(v.lat_max - v.lat_min, (v.lon_max - v.lon_min) / 2));
    cairo_set_line_width(cr, 1);
    for (int pass = 0; pass < 2; ++pass) {
        const bool lat = pass == 0;
        const double lo = lat ? v.lat_min : v.lon_min, hi = lat ? v.lat_max : v.lon_max;
        // Starts at the first multiple of the step inside the view: for lo = -3.4 and a step of 2,
        // ceil(-1.7) is -1, so the first line is at -2.
        for (double g = std::ceil(lo / step) * step; g <= hi; g += step) {
            double x, y;
            view_xy(v, lat ? LatLon{g, v.lon_min} : LatLon{v.lat_min, g}, x, y);
            // On pixel centres, so that a one-pixel line stays crisp.
            x = std::floor(x) + 0.5;
            y = std::floor(y) + 0.5;
            cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
            if (lat) {
                cairo_move_to(cr, x0, y);
                cairo_line_to(cr, x1, y);
            } else {
                cairo_move_to(cr, x, y0);
                cairo_line_to(cr, x, y1);
            }
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
            // Grid longitudes can pass 180 in a view across the antimeridian; 182 is folded to
            // -178 and labelled as west.
            const std::string label = degree_label(lat ? g : std::remainder(g, 360.0), lat, step);
            cairo_text_extents_t te;
            cairo_text_extents(cr, label.c_str(), &te);
            if (lat)
                cairo_move_to(cr, x0 - te.x_advance - 4, y + te.height / 2);
            else
                cairo_move_to(cr, x - te.x_advance / 2, y1 + te.height + 6);
            cairo_show_text(cr, label.c_str());
        }
    }
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    // Drawn after the grid, so that the frame's darker line lies over the ends of the grid lines.
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, x0, y0 - 20);
    cairo_show_text(cr, title.c_str());
    cairo_set_font_size(cr, 12);

    // Everything inside the frame from here on.
    cairo_save(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);

    // Colours for the signals that gave a fix; the lines of groups without one
    // are grey and dashed underneath, so that noise does not pass for a bearing of a fix.
    std::vector<double> freqs;
    for (const auto& l : m.lines)
        if (l.fixed) freqs.push_back(l.freq_hz);
    // The fixes add their own frequencies as well, so that colour_of finds an exact entry even for
    // a fix that has no line in m.lines.
    for (const auto& f : m.fixes) freqs.push_back(f.freq_hz);
    std::sort(freqs.begin(), freqs.end());
    // Unique drops only neighbouring duplicates and colour_of searches by halves, so both need the
    // sort above. Frequencies are compared exactly: a line and its fix share a colour only if
    // their freq_hz are equal.
    freqs.erase(std::unique(freqs.begin(), freqs.end()), freqs.end());
    auto colour_of = [&](double freq) {
        // The rank among the distinct frequencies picks the hue: with 100, 250 and 400 Hz, 250 has
        // rank 1 of 3 and comes out green.
        const int i = static_cast<int>(std::lower_bound(freqs.begin(), freqs.end(), freq) - freqs.begin());
        const Rgb c = signal_colour(i, static_cast<int>(freqs.size()));
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
    };

    const double dash[] = {5, 4};
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_dash(cr, dash, 2, 0);
    for (const auto& l : m.lines) {
        // The lines are walked twice, so that every coloured one lies over all the grey ones
        // whatever their order in the list.
        if (l.fixed) continue;
        polyline(cr, v, line_points(l, 64));
        cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_width(cr, 1.2);
    for (const auto& l : m.lines) {
        if (!l.fixed) continue;
        colour_of(l.freq_hz);
        polyline(cr, v, line_points(l, 64));
        cairo_stroke(cr);
    }
    for (const auto& f : m.earlier) {
        double x, y;
        view_xy(v, f.pos, x, y);
        cairo_set_source_rgba(cr, 0.4, 0.4, 0.4, 0.6);
        cairo_arc(cr, x, y, 1.5, 0, 2 * M_PI);
        // Filled for a confirmed fix, an open ring for an unconfirmed one, as with the newest
        // fixes below but smaller and translucent.
        if (f.confirmed) {
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, 0.8);
            cairo_stroke(cr);
            cairo_set_line_width(cr, 1.2);
        }
    }
    // An unconfirmed fix: dashed ellipse, open circle, "?" after its frequency.
    for (const auto& f : m.fixes) {
        colour_of(f.freq_hz);
        cairo_set_line_width(cr, 2);
        if (!f.confirmed) cairo_set_dash(cr, dash, 2, 0);
        polyline(cr, v, ellipse_points(f));
        cairo_close_path(cr);
        cairo_stroke(cr);
        // Taken off before the circle, which is to be solid even for an unconfirmed fix, and
        // before the next fix, which may be confirmed.
        cairo_set_dash(cr, nullptr, 0, 0);
        double x, y;
        view_xy(v, f.pos, x, y);
        cairo_arc(cr, x, y, 4, 0, 2 * M_PI);
        if (f.confirmed) {
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, 1.5);
            cairo_stroke(cr);
        }
        char label[64];
        std::snprintf(label, sizeof label, f.confirmed ? "%.1f Hz" : "%.1f Hz ?", f.freq_hz);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x + 7, y - 7);
        cairo_show_text(cr, label);
    }
    for (const auto& [name, s] : m.stations) {
        double x, y;
        view_xy(v, {s.lat, s.lon}, x, y);
        station_symbol(cr, x, y);
        cairo_move_to(cr, x + 9, y + 12);
        cairo_show_text(cr, name.c_str());
    }
    // Ends the clip to the frame; the scale bar and key lie below it and would not show otherwise.
    cairo_restore(cr);

    // Under the frame, below the longitude labels: the scale bar, then the key.
    const double key_y = y1 + 30, row_h = 17;
    draw_scale_bar(cr, v, x0 + 2, key_y + 2);
    cairo_text_extents_t te;
    // A sample text reserves the room for the bar's label, so the key starts clear of it for
    // lengths of up to four digits.
    cairo_text_extents(cr, "0000 km", &te);
    draw_legend(cr, v, x0 + 2 + scale_bar_km(map_km_per_px(v), x1 - x0) / map_km_per_px(v) + te.x_advance + 30, key_y,
                row_h);

    std::string png;
    // The surface holds the finished pixels and outlives the context, so it can still be encoded
    // after this; it is released only once the PNG is written.
    cairo_destroy(cr);
    cairo_surface_write_to_png_stream(surf, append_png, &png);
    cairo_surface_destroy(surf);
    return png;
}
