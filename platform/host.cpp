// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host.h"

#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <climits>

// Asks the kernel for the machine's name and its clock state; a failed query comes back as an
// empty name, or as a ClockSync with known false and the reason in why.
std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

ClockSync read_clock_sync() {
    ClockSync c;
    struct timex t {};
    t.modes = 0;
    const int state = adjtimex(&t);
    if (state < 0) {
        c.why = std::string("adjtimex: ") + std::strerror(errno);
        return c;
    }
    c.known = true;
    c.synchronised = state != TIME_ERROR && !(t.status & STA_UNSYNC);
    // The kernel counts both errors in microseconds: 1500 becomes 1.5 ms.
    c.est_error_ms = static_cast<double>(t.esterror) / 1000.0;
    c.max_error_ms = static_cast<double>(t.maxerror) / 1000.0;
    c.pps = (t.status & STA_PPSTIME) && (t.status & STA_PPSSIGNAL);
    return c;
}
