// SPDX-License-Identifier: GPL-3.0-or-later
// The live waterfall page (--http) as an output of the station: the page's
// settings once, then every painted column with the analysis values of each of
// its bins, and the bearing-log lines of the column, handed to the browsers'
// feed. Never waits for a browser. It reads the Station's screen, so it lives
// with the wiring.
#pragma once

#include <memory>

#include "base/column_output.h"

struct Station;

// The output for --http; its settings go to the feed at once.
std::unique_ptr<ColumnOutput> make_web_output(Station& st);
