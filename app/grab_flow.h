// SPDX-License-Identifier: GPL-3.0-or-later
// The waterfall images on a timer (--grab) as an output of the station: the
// screen's waterfall part, the grid's labels, the level key and the span of
// time the picture holds go to files/waterfall_grab, and the newest image to
// the network. It reads the Station's screen, so it lives with the wiring.
#pragma once

#include <memory>

#include "base/column_output.h"

struct Station;

// The output for --grab, its timer started at the first column.
std::unique_ptr<ColumnOutput> make_grab_output(Station& st);
