// moravine: the direction-finding spectrogram.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/main_flow.h"
#include "app/options.h"
#include "app/station.h"
#include "platform/sdl/sdl_platform.h"

int main(int argc, char** argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(options_help().c_str(), stdout);
            return 0;
        }
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    SdlPlatform platform;
    Station station(platform);
    return run_station(station, tail);
}
