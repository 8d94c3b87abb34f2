// SPDX-License-Identifier: GPL-3.0-or-later
// The version every program answers --version with: the package's version,
// set once in CMake's project().
#pragma once

#include <string>

#ifndef MORAVINE_VERSION
#error "MORAVINE_VERSION comes from the build (CMakeLists.txt project VERSION)"
#endif

inline constexpr const char* kMoravineVersion = MORAVINE_VERSION;

// The --version text: the program and version on the first line, then the licence.
inline std::string version_text(const std::string& program) {
    return program + " " + kMoravineVersion +
           "\n"
           "Copyright (C) 2026 the Moravine developers\n"
           "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}
