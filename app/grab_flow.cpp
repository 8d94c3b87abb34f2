// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/grab_flow.h"

#include <algorithm>
#include <cmath>

#include "app/station.h"
#include "base/column.h"
#include "gfx/colour_map.h"
#include "gfx/frame_buffer.h"
#include "files/waterfall_grab.h"

namespace {

// [px] least distance of two frequency labels.
constexpr int kLabelPx = 14;
// Steps of the level key.
constexpr int kLevelSteps = 128;
// [dB] shown below full brightness in the modes without a dB window.
constexpr float kLevelSpanDb = 40;
// [dB] of the compressed top of level mode 3 in the key.
constexpr float kLogTopDb = 20;

float power_of_db(double db) { return static_cast<float>(std::pow(10.0, db / 10.0)); }

// [dB] the level of full brightness in the modes without a dB window, as the
// column history records it.
double full_brightness_db(const Options& o, const Geometry& g) {
    return std::log(static_cast<double>(o.amp_max) / 100.0) * 2.0 * static_cast<double>(g.db_factor);
}

GrabPicture grab_picture(Station& st, const std::vector<int64_t>& column_ms, int64_t now_ms) {
    const Options& o = st.options;
    const Geometry& g = st.geometry;
    GrabPicture p;
    p.station = st.args.station;
    p.width = o.screen_width;
    p.height = static_cast<int>(g.strip_height) * o.strips;
    const int top = g.waterfall_top;
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const Rgb c = get_pixel(st.screen, x, top + y);
            uint8_t* px = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
            px[0] = static_cast<uint8_t>(c.red);
            px[1] = static_cast<uint8_t>(c.green);
            px[2] = static_cast<uint8_t>(c.blue);
        }

    const double f0 = bin_frequency(o, g, g.bin_low);
    const double bin_hz = bin_frequency(o, g, g.bin_low + 1.0) - f0;
    const double step = label_step_hz(bin_hz, kLabelPx);
    for (int s = 0; s < o.strips; ++s) {
        const int bottom = (s + 1) * g.strip_height - 1;
        for (GrabLabel& l : frequency_labels(f0, bin_hz, g.bins_shown, bottom, step)) p.labels.push_back(std::move(l));
    }

    // The oldest column still on the screen starts the span.
    p.last_ms = now_ms;
    p.first_ms = now_ms;
    for (int64_t t : column_ms)
        if (t != 0) p.first_ms = std::min(p.first_ms, t);

    if (o.level_mode == 1) {
        p.low_db = o.db_min;
        p.high_db = o.db_max;
    } else {
        const float full = static_cast<float>(std::round(full_brightness_db(o, g)));
        p.low_db = full - kLevelSpanDb;
        // Mode 3 shows the levels above full brightness in its compressed top.
        p.high_db = o.level_mode == 3 ? full + kLogTopDb : full;
    }
    for (int i = 0; i < kLevelSteps; ++i) {
        const double db = p.low_db + (p.high_db - p.low_db) * (i + 0.5) / kLevelSteps;
        // Row 0 never holds a grid tick: the plain colour of the level.
        p.level_colours.push_back(bin_colour(colour_settings(o, g), grid_ticks(st.scales, o), 0, 0, power_of_db(db), 0, 0));
    }
    return p;
}

struct GrabOutput final : ColumnOutput {
    explicit GrabOutput(Station& st) : st(st) {
        writer.settings.pattern = st.args.grab_pattern;
        writer.settings.every_s = st.args.grab_every_s;
        writer.settings.keep = st.args.grab_keep;
        column_ms.assign(static_cast<size_t>(std::max<int32_t>(st.geometry.history_columns, 1)), 0);
    }
    OutputNotice take_column(const Column& column, const std::vector<BearingRecord>&) override;

    Station& st;
    GrabWriter writer;
    std::vector<int64_t> column_ms;  // [history_columns] UTC ms of each screen column; 0 = never painted
    std::string failure;             // the reason of the last failed image, told once
};

OutputNotice GrabOutput::take_column(const Column& column, const std::vector<BearingRecord>&) {
    const int64_t t = column.time_utc_ms;
    // Indexed as the screen's columns are: the one painted last was just left behind.
    const int32_t n = static_cast<int32_t>(column_ms.size());
    column_ms[static_cast<size_t>(((st.waterfall.history_index - 1) % n + n) % n)] = t;
    if (!grab_due(writer, t)) return {};

    const std::string png = grab_png(grab_picture(st, column_ms, t));
    const std::string path = grab_file_name(writer.settings.pattern, t);
    std::string why;
    if (png.empty()) {
        load_grab_writer(why);
    } else if (path.empty()) {
        why = "the pattern gives no file name";
    } else if (write_grab(writer, path, png, why)) {
        failure.clear();
        if (st.link) st.link->publish_grab(png);
        return {};
    }
    // A failure is told once, until an image is written again.
    OutputNotice notice;
    if (why != failure) notice = {"waterfall image " + (path.empty() ? writer.settings.pattern : path) + ": " + why, true};
    failure = why;
    return notice;
}

}  // namespace

std::unique_ptr<ColumnOutput> make_grab_output(Station& st) { return std::make_unique<GrabOutput>(st); }
