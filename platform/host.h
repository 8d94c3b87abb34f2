// SPDX-License-Identifier: GPL-3.0-or-later
// The machine the station runs on.
#pragma once

#include <string>

#include "platform/platform.h"

// The host name, "" when the system has none.
std::string host_name();

// The kernel's synchronisation state of the wall clock (adjtimex, changing nothing).
ClockSync read_clock_sync();
