// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/web_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/station.h"
#include "dsp/signal_finder.h"
#include "base/bearing_text.h"
#include "gfx/frame_buffer.h"
#include "web/column_feed.h"
#include "web/web_server.h"

namespace {

// Bytes of one bin in a column message: the screen's red, green and blue, the
// level [0.01 dB] as int16, the bearing [0.1 deg] and the clarity [1/10000] as
// uint16, little-endian.
constexpr size_t kBinBytes = 9;

// Low byte first. A negative value goes out as two's complement: -12345 is 0xCFC7 in 16 bits and
// is stored as C7, CF.
void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Packs each painted column into one message and sends its bearings as a second one. It holds
// references, so the station and the feed must outlive it; bytes is a member so that its storage
// is reused from column to column.
struct WebOutput final : ColumnOutput {
    WebOutput(Station& st, ColumnFeed& feed) : st(st), feed(feed) {}
    bool wants_bearings() const override { return true; }
    OutputNotice take_column(const Column& column, const std::vector<BearingRecord>& bearings) override;

    Station& st;
    ColumnFeed& feed;
    std::vector<uint8_t> bytes;  // the column message being packed
};

void announce(const Station& st, ColumnFeed& feed) {
    const Options& o = st.options;
    const Geometry& g = st.geometry;
    nlohmann::json info = {
        {"station", st.args.station},
        {"f0_hz", bin_frequency(o, g, g.bin_low)},
        {"bin_hz", bin_frequency(o, g, g.bin_low + 1.0) - bin_frequency(o, g, g.bin_low)},
        {"rows", g.bins_shown},
        {"width", o.screen_width},
        {"bin_bytes", kBinBytes},
    };
    set_first_message(feed, feed_event("info", info.dump()));
}

OutputNotice WebOutput::take_column(const Column& column, const std::vector<BearingRecord>& bearings) {
    const Options& o = st.options;
    const Geometry& g = st.geometry;
    // The power list sets the number of rows; both direction lists are read at the same indexes
    // and must be at least as long.
    const size_t rows = column.power.size();
    bytes.assign(rows * kBinBytes, 0);
    // The column just painted: one to the left of the painting position, on its strip.
    int x = st.waterfall.column_x - 1, bottom = st.waterfall.strip_bottom;
    // The painter has already wrapped, so the column lies at the right edge of the strip above, or
    // of the last strip when it now stands on the first. With a header of 20 and 3 strips of 200
    // rows, strip 0 leads to row 619, and strip 1 with its bottom at 419 leads to 219.
    if (x < 0) {
        x = o.screen_width - 1;
        bottom = st.waterfall.strip_index == 0 ? g.header_height + g.strip_height * o.strips - 1 : bottom - g.strip_height;
    }
    for (size_t r = 0; r < rows; ++r) {
        uint8_t* b = &bytes[r * kBinBytes];
        const Rgb c = get_pixel(st.screen, x, bottom - static_cast<int>(r));
        b[0] = static_cast<uint8_t>(c.red);
        b[1] = static_cast<uint8_t>(c.green);
        b[2] = static_cast<uint8_t>(c.blue);
        const double p = column.power[r];
        // A power of zero has no logarithm and gets the lowest level. The clamp keeps the
        // hundredths within -32767 to 32767, which fits an int16.
        const double db = p > 0 ? 10 * std::log10(p) : -327.67;
        put16(b + 3, static_cast<int>(std::lround(std::clamp(db, -327.67, 327.67) * 100)));
        const BinDirection d = bin_direction(o, p, column.direction_re[r], column.direction_im[r]);
        put16(b + 5, static_cast<int>(std::lround(d.bearing_deg * 10)));
        put16(b + 7, static_cast<int>(std::lround(d.clarity * 10000)));
    }
    // JSON text cannot carry raw bytes, hence the base64.
    nlohmann::json m = {{"t", column.time_utc_ms}, {"d", base64(bytes.data(), bytes.size())}};
    publish_to_feed(feed, feed_event("column", m.dump()));

    if (bearings.empty()) return {};
    nlohmann::json lines = nlohmann::json::array();
    for (const BearingRecord& rec : bearings) lines.push_back(bearing_csv_line(rec));
    publish_to_feed(feed, feed_event("log", lines.dump()));
    return {};
}

}  // namespace

// Needs st.web_feed to be set, as it is used unchecked. The settings are handed over before the
// output exists, so no column can come ahead of them.
std::unique_ptr<ColumnOutput> make_web_output(Station& st) {
    announce(st, *st.web_feed);
    return std::make_unique<WebOutput>(st, *st.web_feed);
}
