// SPDX-License-Identifier: GPL-3.0-or-later
// Messages from anyone on the broker: a bearing, a column of bearings or a station's info as
// moravine-fix reads them. The first byte chooses which.
#include <string>

#include "fuzz/fuzz_target.h"
#include "base/json_fields.h"
#include "net/messages.h"

MORAVINE_FUZZ_TARGET(network_message) {
    if (size == 0) return;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string why;
    if (data[0] & 1) {
        const auto s = parse_info_json(text, why);
        fuzz_check(s.has_value() == why.empty());
        if (!s) return;
        fuzz_check(station_name_problem(s->station).empty());
        fuzz_check(s->lat >= -90 && s->lat <= 90 && s->lon >= -180 && s->lon <= 180 && s->bin_width_hz > 0);
        return;
    }
    const auto m = parse_bearing_message(text, why);
    fuzz_check(m.has_value() == why.empty());
    // Nothing longer or deeper than a station sends gets as far as the parser.
    if (!json_shape_problem(text, kMaxBatchBytes, kMaxJsonDepth).empty()) fuzz_check(!m);
    // Reasons reach the terminal: nothing that moves the cursor or ends a line.
    for (char c : why) fuzz_check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    if (!m) return;
    if (!m->column) fuzz_check(text.size() <= kMaxMessageBytes && m->bearings.size() == 1);
    fuzz_check(station_name_problem(m->station).empty());
    for (const BearingRecord& b : m->bearings) {
        fuzz_check(b.station == m->station);
        // The time written again reads back as the same instant.
        if (const auto t = parse_utc_ms(format_utc_ms(b.time_utc_ms))) fuzz_check(*t == b.time_utc_ms);
        fuzz_check(b.freq_hz > 0);
        fuzz_check(b.bearing_deg >= 0 && b.bearing_deg < 360 && b.clarity >= 0 && b.clarity <= 1);
        // What the fix tool records reads back as the same line.
        const std::string line = bearing_csv_line(b);
        const auto again = parse_bearing_csv(line, why);
        if (again) fuzz_check(bearing_csv_line(*again) == line);
    }
}
