// SPDX-License-Identifier: GPL-3.0-or-later
// The offline inputs of moravine-fix: a station list, and every line of it
// taken as a line of a bearing log.
#include <sstream>
#include <string>

#include "fuzz/fuzz_target.h"
#include "net/messages.h"
#include "tools/fix/fix_outputs.h"

MORAVINE_FUZZ_TARGET(station_list) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    StationTable table;
    const std::string why = parse_station_list(text, "stations.csv", table);
    fuzz_check(why.find('\n') == std::string::npos);
    if (!why.empty()) fuzz_check(why.rfind("stations.csv", 0) == 0);
    for (const auto& [name, s] : table) {
        fuzz_check(name == s.station && station_name_problem(name).empty());
        fuzz_check(s.lat >= -90 && s.lat <= 90 && s.lon >= -180 && s.lon <= 180 && s.bin_width_hz > 0);
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string reason;
        const auto b = parse_bearing_csv(line, reason);
        fuzz_check(b.has_value() == reason.empty());
        if (b) fuzz_check(parse_bearing_csv(bearing_csv_line(*b), reason).has_value());
    }
}
