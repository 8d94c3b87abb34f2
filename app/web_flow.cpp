#include "app/web_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/grab_flow.h"
#include "app/station.h"
#include "dsp/column.h"
#include "files/bearing_log.h"
#include "gfx/frame_buffer.h"
#include "web/column_feed.h"
#include "web/web_server.h"

namespace {

// Bytes of one bin in a column message: the screen's red, green and blue, the
// level [0.01 dB] as int16, the bearing [0.1 deg] and the clarity [1/10000] as
// uint16, little-endian.
constexpr size_t kBinBytes = 9;

void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

void announce_web(Station& st) {
    if (!st.web_feed) return;
    const Options& o = st.options;
    const Geometry& g = st.geometry;
    nlohmann::json info = {
        {"station", station_name(st.args)},
        {"f0_hz", bin_frequency(o, g, g.bin_low)},
        {"bin_hz", bin_frequency(o, g, g.bin_low + 1.0) - bin_frequency(o, g, g.bin_low)},
        {"rows", g.bins_shown},
        {"width", o.screen_width},
        {"bin_bytes", kBinBytes},
    };
    set_first_message(*st.web_feed, feed_event("info", info.dump()));
}

void web_column(Station& st, const Column& column) {
    if (!st.web_feed) return;
    const Options& o = st.options;
    const Geometry& g = st.geometry;
    const size_t rows = column.power.size();
    std::vector<uint8_t>& bytes = st.web_bytes;
    bytes.assign(rows * kBinBytes, 0);
    // The column just painted: one to the left of the painting position, on its strip.
    int x = st.wf.column_x - 1, bottom = st.wf.strip_bottom;
    if (x < 0) {
        x = o.screen_width - 1;
        bottom = st.wf.strip_index == 0 ? g.header_height + g.strip_height * o.strips - 1 : bottom - g.strip_height;
    }
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* b = &bytes[r * kBinBytes];
        const Rgb c = get_pixel(st, x, bottom - static_cast<int>(r));
        b[0] = static_cast<uint8_t>(c.red);
        b[1] = static_cast<uint8_t>(c.green);
        b[2] = static_cast<uint8_t>(c.blue);
        const double p = column.power[r];
        const double db = p > 0 ? 10 * std::log10(p) : -327.67;
        put16(b + 3, static_cast<int>(std::lround(std::clamp(db, -327.67, 327.67) * 100)));
        const BinDirection d = bin_direction(o, p, column.direction_re[r], column.direction_im[r]);
        put16(b + 5, static_cast<int>(std::lround(d.bearing_deg * 10)));
        put16(b + 7, static_cast<int>(std::lround(d.clarity * 10000)));
    }
    nlohmann::json m = {{"t", column_utc_ms(st, column)}, {"d", base64(bytes.data(), bytes.size())}};
    publish_to_feed(*st.web_feed, feed_event("column", m.dump()));

    if (st.bearings.empty()) return;
    nlohmann::json lines = nlohmann::json::array();
    const std::string name = station_name(st.args);
    for (const BearingRecord& rec : st.bearings) lines.push_back(bearing_line(rec, name));
    publish_to_feed(*st.web_feed, feed_event("log", lines.dump()));
}
