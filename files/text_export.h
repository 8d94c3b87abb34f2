// SPDX-License-Identifier: GPL-3.0-or-later
// The spectrum of the column under the cursor (F12) and the history of the
// cursor's frequency row (Shift-F12) as text files with CR LF line ends. Both
// read the picture back from the screen, so they work the same on a live
// waterfall and on a replayed snapshot; both do nothing while the read-out is off.
#pragma once

#include <string>

struct Display;
struct Geometry;

// spectrum_prefix + hhmmss + ".txt": one line per displayed bin of the column.
void export_spectrum(Display& d);
// log_prefix + hhmmss + ".txt": one line per painted column, oldest first,
// leaving out the columns where the box reads a grid tick or a time mark.
void export_log(Display& d);

// The time of day shown for a column's clock reading: the UTC offset taken off,
// wrapped into the day.
float column_time_of_day(const Geometry& g, float clock);
