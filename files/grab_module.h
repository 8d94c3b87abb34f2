// SPDX-License-Identifier: GPL-3.0-or-later
// The table of the waterfall images' PNG writer module (moravine-grab.so,
// cairo): what grab_png of files/waterfall_grab.h forwards to. The version and
// the table's size tell a module of another build.
#pragma once

#include <cstdint>
#include <string>

#include "files/waterfall_grab.h"

struct GrabModule {
    uint32_t size;        // sizeof(GrabModule) of the module's build
    const char* version;  // MORAVINE_VERSION of the module's build
    // The image as PNG bytes; caption: the line of station, date and time span.
    std::string (*draw)(const GrabPicture& picture, const std::string& caption);
};

#define MORAVINE_GRAB_MODULE_ENTRY "moravine_grab_module"
extern "C" const GrabModule* moravine_grab_module();
