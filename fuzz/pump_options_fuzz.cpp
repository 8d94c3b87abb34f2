// wavepump's command line, one argument per input line.
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "tools/wavepump/pump_options.h"

MORAVINE_FUZZ_TARGET(pump_options) {
    std::vector<std::string> args = {"wavepump"};
    std::string arg;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\n') {
            args.push_back(arg);
            arg.clear();
        } else if (data[i] != '\0') {
            arg += static_cast<char>(data[i]);
        }
    }
    if (!arg.empty()) args.push_back(arg);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    PumpOptions o;
    if (!parse_pump_options(static_cast<int>(argv.size()), argv.data(), o).empty() || o.help) return;
    fuzz_check(o.rate >= static_cast<int32_t>(kMinRate) && o.rate <= static_cast<int32_t>(kMaxRate));
    fuzz_check(o.file_seconds >= 0.01 && o.file_seconds <= 3600);
}
