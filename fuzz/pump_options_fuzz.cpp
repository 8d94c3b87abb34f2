// SPDX-License-Identifier: GPL-3.0-or-later
// wavepump's command line, one argument per input line.
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tools/wavepump/pump_options.h"

// Splits the input at newlines into arguments behind a fixed program name, parses them and checks
// the ranges of accepted options. Rejected lines and help requests return before the range checks.
MORAVINE_FUZZ_TARGET(pump_options) {
    std::vector<std::string> args = {"wavepump"};
    std::string arg;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\n') {
            args.push_back(arg);
            arg.clear();
        } else if (data[i] != '\0') {
            // NUL bytes are dropped, since one would end the argument early once passed as a C
            // string.
            arg += static_cast<char>(data[i]);
        }
    }
    if (!arg.empty()) args.push_back(arg);
    std::vector<const char*> argv;
    // Pointers are taken only once args is complete, because a growing vector moves its strings.
    for (const std::string& a : args) argv.push_back(a.c_str());
    PumpOptions o;
    if (!parse_pump_options(static_cast<int>(argv.size()), argv.data(), o).empty() || o.help) return;
    fuzz_check(o.rate >= static_cast<int32_t>(kMinRate) && o.rate <= static_cast<int32_t>(kMaxRate));
    fuzz_check(o.file_seconds >= 0.01 && o.file_seconds <= 3600);
    // Every length the recorder counts in frames fits its 64-bit count.
    fuzz_check(o.total_seconds >= 0 && o.total_seconds <= kMaxTotalSeconds);
    fuzz_check(!o.lat_given || (o.lat >= -90 && o.lat <= 90 && o.lon >= -180 && o.lon <= 180));
}
