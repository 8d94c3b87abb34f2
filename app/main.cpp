// moravine: the direction-finding spectrogram.
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_flow.h"
#include "app/options.h"
#include "app/station.h"
#include "platform/headless/headless_platform.h"
#include "platform/sdl/sdl_platform.h"

namespace {

int run_on(Platform& platform, const RunArgs& args, const std::string& tail) {
    Station station(platform);
    station.args = args;
    return run_station(station, tail);
}

}  // namespace

int main(int argc, char** argv) {
    RunArgs args;
    std::string tail, error;
    if (!parse_command_line(std::vector<std::string>(argv + 1, argv + argc), args, tail, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    if (args.help) {
        std::fputs((options_help() + command_line_help()).c_str(), stdout);
        return 0;
    }
    // Headless, nothing of the window is made: no video subsystem, no display needed.
    if (args.headless) {
        HeadlessPlatform platform;
        return run_on(platform, args, tail);
    }
    SdlPlatform platform;
    return run_on(platform, args, tail);
}
