#include "platform/sdl/recorder_spawn.h"

bool spawn_recorder(const std::vector<std::string>&, std::string& why) {
    why = "not built yet";
    return false;
}
