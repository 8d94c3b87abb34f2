// SPDX-License-Identifier: GPL-3.0-or-later
// The process's peak resident memory, for tests that a hostile input does not make it grow.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// [kB] VmHWM of /proc/self/status; 0 where it cannot be read.
inline int64_t peak_memory_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return 0;
}
